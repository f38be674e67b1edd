// Notices of tty devices coming and going, from udev's monitor.
#include "platform/posix/DeviceMonitor.h"

#include <libudev.h>

#include <cstring>

namespace tolvane {

// A failure at any step returns early with m_fd still -1, so Drain reports nothing; handles
// already made are kept for the destructor to release.
DeviceMonitor::DeviceMonitor() {
    m_udev = udev_new();
    if (m_udev == nullptr) {
        return;
    }
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        return;
    }
    // The descriptor is non-blocking as libudev makes it: Drain never waits.
    m_fd = udev_monitor_get_fd(m_monitor);
}

DeviceMonitor::~DeviceMonitor() {
    if (m_monitor != nullptr) {
        udev_monitor_unref(m_monitor);
    }
    if (m_udev != nullptr) {
        udev_unref(m_udev);
    }
}

bool DeviceMonitor::Drain() {
    if (m_fd < 0) {
        return false;
    }
    bool changed = false;
    // The loop ends once udev_monitor_receive_device returns null, meaning no notice waits; every
    // waiting notice is read, even after one has counted, so the descriptor stops being readable.
    while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(dev);
        // Other actions, such as "change", are consumed but leave the result unchanged.
        if (action != nullptr &&
            (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
             std::strcmp(action, "bind") == 0 || std::strcmp(action, "unbind") == 0)) {
            changed = true;
        }
        udev_device_unref(dev);
    }
    return changed;
}

}  // namespace tolvane

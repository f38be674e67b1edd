// Notices of tty devices coming and going, for the bench window's port list.
#pragma once

// Notice of tty devices coming and going, from Linux's device manager: a
// window watches the descriptor with its own event loop and looks at the port
// list again when it becomes readable.

struct udev;
struct udev_monitor;

namespace tolvane {

class DeviceMonitor {
  public:
    // Listens for "tty" devices added and removed. Without a device manager
    // (a container, a chroot) it listens to nothing: Fd() is -1.
    DeviceMonitor();
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Readable when a notice waits; -1 when there is no monitor.
    int Fd() const { return m_fd; }
    // Takes every notice that waits, without blocking; true when one of them
    // was a tty added or removed.
    bool Drain();

  private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_fd = -1;
};

}  // namespace tolvane

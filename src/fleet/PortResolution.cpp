// The ports of a bench resolved to their devices (each device served once),
// and the adapter behind a port read from the system's description of it.
#include "fleet/PortResolution.h"

#include <algorithm>

namespace tolvane::fleet {

std::string DeviceOf(const PortChoice& port) {
    // portSel is 0-based, so selection 0 opens the device of COM1.
    return port.device.empty() ? ComDevicePath(port.portSel + 1) : port.device;
}

AdapterInfo AdapterOf(const PortChoice& port, const std::string& device) {
    // Describes the first kPortsListed ports anew on each call; the three-argument form lets one
    // description serve many ports.
    return AdapterOf(port, device, DescribeComPorts(kPortsListed));
}

AdapterInfo AdapterOf(const PortChoice& port, const std::string& device,
                      const std::vector<PortDescription>& described) {
    AdapterInfo a;
    for (const PortDescription& d : described) {
        // A port without a device path matches by COM number, and one with a path matches by the
        // same device text; the first match is used.
        if ((port.device.empty() && d.n == port.portSel + 1) ||
            (!port.device.empty() && !d.device.empty() && d.device == device)) {
            // The description's lines: "USB adapter: ...", "Serial number: ...", "Chip: ...".
            auto field = [&d](std::initializer_list<const char*> labels) {
                for (const char* label : labels) {
                    if (const std::size_t at = d.text.find(label); at != std::string::npos) {
                        const std::size_t from = at + std::char_traits<char>::length(label);
                        // When no newline follows the label, find gives npos, the length reaches
                        // past the end, and substr takes the rest of the text.
                        return d.text.substr(from, d.text.find('\n', from) - from);
                    }
                }
                return std::string();
            };
            // The first label found wins, so "USB adapter" is preferred to "Adapter".
            a.name = field({"\nUSB adapter: ", "\nAdapter: "});
            a.serial = field({"\nSerial number: "});
            a.chip = field({"\nChip: "});
            break;
        }
    }
    return a;
}

std::vector<UnitRecord> ResolvePorts(const std::vector<PortChoice>& ports) {
    std::vector<UnitRecord> kept;
    std::vector<std::string> seen;
    // Walking backwards keeps the last naming of each device, and inserting at the front keeps the
    // survivors in their given order: COM3, /dev/x, COM3 gives /dev/x then COM3. A port whose
    // canonical path is empty is never dropped as a duplicate.
    for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
        UnitRecord r;
        r.port = *it;
        r.device = DeviceOf(*it);
        const std::string canonical = CanonicalDevicePath(r.device);
        if (!canonical.empty() && std::find(seen.begin(), seen.end(), canonical) != seen.end()) {
            continue;
        }
        seen.push_back(canonical);
        kept.insert(kept.begin(), r);
    }
    // Slots are numbered from 0 after the duplicates are gone, so they have no gaps.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        kept[i].slot = static_cast<int>(i);
    }
    return kept;
}

}  // namespace tolvane::fleet

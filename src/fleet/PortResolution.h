// The ports of a bench resolved to the devices they open, and the adapter
// behind each as the system describes it.
#pragma once

#include <string>
#include <vector>

#include "fleet/UnitRecord.h"
#include "platform/ComPorts.h"

namespace tolvane::fleet {

// How many "COM n" a look at the device manager describes.
inline constexpr int kPortsListed = 8;

// Resolves every name to the device it opens; a device named twice is
// served once (the last naming counts, in the order of those kept).
std::vector<UnitRecord> ResolvePorts(const std::vector<PortChoice>& ports);

// The adapter behind a port as the system describes it; empty texts where
// it does not tell.
struct AdapterInfo {
    std::string name;  // maker and product
    std::string serial;
    std::string chip;  // the chip when it is a known one
};
AdapterInfo AdapterOf(const PortChoice& port, const std::string& device);
// The same from a description of the ports made before (DescribeComPorts).
AdapterInfo AdapterOf(const PortChoice& port, const std::string& device,
                      const std::vector<PortDescription>& described);
// The device "COM n" or a path opens.
std::string DeviceOf(const PortChoice& port);

}  // namespace tolvane::fleet

// The text of --list-ports, and the advice on a slow adapter.
#pragma once

#include <string>
#include <vector>

#include "platform/ComPorts.h"

namespace tolvane::console {

// The text of --list-ports: each "COM n" that has a device, its lines after
// the first indented; those without one together in one line; and when none
// has one, a single line that says so and how to name a device.
std::string PortListText(const std::vector<PortDescription>& ports);

// Loads that take longer than this many times the line's limit are slow
// enough to look for a cause in the adapter.
inline constexpr double kSlowLoadRatio = 1.1;

// A line for the summary of a load over `device` that took `ratio` times the
// line's limit: what slows the adapter and how to change it (AdapterAdvice),
// when the load was slow and there is something to say; else empty.
std::string SlowLoadHint(double ratio, const std::string& device);

}  // namespace tolvane::console

#pragma once

#include "fleet/CommandLine.h"

namespace tolvane::console {

// One port of the command line: "COM n" (its list position) or a device path.
using fleet::CliOptions;
using fleet::ParseCommandLine;
using fleet::PortChoice;
using fleet::UsageText;

}  // namespace tolvane::console

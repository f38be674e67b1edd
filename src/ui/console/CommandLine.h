// The command line's words as the terminal's files name them (fleet/CommandLine.h).
#pragma once

#include "fleet/CommandLine.h"

namespace tolvane::console {

using fleet::CliOptions;
using fleet::ParseCommandLine;
using fleet::PortChoice;
using fleet::UsageText;

}  // namespace tolvane::console

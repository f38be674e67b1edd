#pragma once

#include <string>
#include <vector>

#include "ui/console/CommandLine.h"
#include "ui/console/ConsoleWindow.h"

namespace tolvane::console {

// Several units at once, or the station: one loader per port, each on a
// thread of its own; the lines of all on one terminal; a summary at the end.
// `args` are the program's arguments, for the command line that retries the
// units that failed. Returns the exit status.
int RunFleet(const CliOptions& o, const ConsoleSettings& set, bool trace,
             const std::vector<std::string>& args);

// --identify: the unit on each port, or why none (Inventory.cpp).
int RunIdentify(const CliOptions& o, const ConsoleSettings& set, bool trace);

// --check: FILE checked as a load would, without a port (FileCheck.cpp).
int RunCheck(const CliOptions& o, const ConsoleSettings& set);

}  // namespace tolvane::console

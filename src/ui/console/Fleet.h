// A load into the unit on each port, and the exit status of the run.
#pragma once

#include <string>
#include <vector>

#include "ui/console/CommandLine.h"
#include "ui/console/ConsoleView.h"

namespace tolvane::console {

// A load into the unit on each port (one, several at once, or a station),
// or with --identify an inventory of them, run by the bench engine and shown
// on the terminal; a summary table ends a run of several. `program` is the
// program as it was run and `args` its arguments, for the command line that
// retries the units that failed. Returns the exit status.
int RunLoads(const CliOptions& o, const ConsoleSettings& set, bool trace,
             const std::string& program, const std::vector<std::string>& args);

// The record's target: --record, else TOLVANE_RECORD; empty: none.
std::string RecordTarget(const CliOptions& o);

// --history: the record's rows, or with --stats their counts (History.cpp).
int RunHistory(const CliOptions& o);
// --drop-before DAY, --detach-before DAY: the line's partitions of the days
// before DAY retired, each named on standard output; 0, or 2 with the reason.
int RunRetire(const CliOptions& o);

// --set-aside: the rows the line's database refused, from its spool;
// --resend-set-aside: them queued again and sent once.
int RunSetAside(const CliOptions& o);
int RunResendSetAside(const CliOptions& o);

// --check: FILE checked as a load would, without a port (FileCheck.cpp).
int RunCheck(const CliOptions& o);

}  // namespace tolvane::console

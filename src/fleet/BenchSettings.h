// A bench's settings as the command line's words choose them (tolvane-cli's
// and a bench window's), and the engine's policy made from them.
#pragma once

#include <string>

#include "fleet/BenchEngine.h"
#include "fleet/CommandLine.h"

namespace tolvane::fleet {

// What a bench runs with, from a person's choices above a window's rows or
// from the command line's words (tolvane-cli's or a bench window's), and the
// engine's policy made from it. Every program that runs a bench goes through
// here; a window's session is only one of them.

// What a person chose above the rows (or the command line filled in).
struct BenchSettings {
    std::string file;
    int baudSel = 0;  // position in the speed list
    unsigned baud = 115200;
    int variant = 0;
    bool onlyNewer = false;
    int retries = 0;
    bool station = false;
    int stationGoneMs = 5000;
    Answers answers = Answers::Ask;
    std::string expectSha256;
};

// What the command line's words choose (tolvane-cli's, or a bench window's).
BenchSettings SettingsFrom(const CliOptions& options);
// The engine's policy for a run with `settings`, each unit's record kept in
// `record` (nullptr: none).
BenchPolicy PolicyOf(const BenchSettings& settings, RecordSink* record);

}  // namespace tolvane::fleet

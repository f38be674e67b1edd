#pragma once

// The bench window's texts, the same in every toolkit: its title, the columns
// of the rows, the choices above them, the buttons below, and the names a
// screen reader gives each. An accelerator is the letter after '&'.
namespace tolvane::res {

inline constexpr const char* kBenchTitle = "Tolvane Bench";

// The columns of the rows, in order: a heading and what a screen reader
// calls a cell of it.
struct BenchColumn {
    const char* heading;
    const char* accessibleName;
};
inline constexpr BenchColumn kBenchColumns[] = {
    {"Port", "Port and adapter"}, {"Unit", "Unit"},     {"State", "State"},
    {"Progress", "Progress"},     {"Result", "Result"}, {"Time", "Time"},
};
enum BenchColumnIndex { kColPort, kColUnit, kColState, kColProgress, kColResult, kColTime };
inline constexpr int kBenchColumnCount = 6;

// Above the rows.
inline constexpr const char* kBenchImageLabel = "&Image:";
inline constexpr const char* kBenchBrowse = "&Browse...";
inline constexpr const char* kBenchSpeedLabel = "&Speed:";
inline constexpr const char* kBenchOnlyNewer = "Only &newer";
inline constexpr const char* kBenchRetriesLabel = "Re&tries:";
inline constexpr const char* kBenchStation = "Stat&ion (serve until stopped)";
inline constexpr const char* kBenchQuestionLabel = "At a &version question:";
inline constexpr const char* kBenchAnswerAsk = "Ask";
inline constexpr const char* kBenchAnswerAlways = "Always load";
inline constexpr const char* kBenchAnswerNever = "Never load an older file over a newer unit";
inline constexpr const char* kBenchPortsName = "Ports";
inline constexpr const char* kBenchFileFactsName = "Image checked";

// Below the rows.
inline constexpr const char* kBenchStart = "St&art";
inline constexpr const char* kBenchFinish = "&Finish";
inline constexpr const char* kBenchStop = "Sto&p";
inline constexpr const char* kBenchRetryFailed = "&Retry failed";
inline constexpr const char* kBenchCountsName = "Counts";
inline constexpr const char* kBenchRecordName = "Record";

// The speeds of the list, in its order (the same positions as the loader's).
inline constexpr const char* kBenchSpeeds[] = {"115200", "57600", "38400", "19200", "9600"};
inline constexpr unsigned kBenchSpeedValues[] = {115200, 57600, 38400, 19200, 9600};

// The line beside the image: what a load would send, as --check shows it.
inline constexpr const char* kBenchFactsNone = "No image chosen";
inline constexpr const char* kBenchFactsRefused = "Refused: %s";
// model, version, firmware, blocks, blocks sent, SHA-256
inline constexpr const char* kBenchFactsProgram =
    "Program for %s, version %u, firmware %u: %llu blocks, %llu sent; SHA-256 %s";
// model, blocks, blocks sent, SHA-256
inline constexpr const char* kBenchFactsPreset =
    "Preset for %s: %llu blocks, %llu sent; SHA-256 %s";
// The open-file dialog for the image.
inline constexpr const char* kBenchOpenTitle = "Choose the image to load";
inline constexpr const char* kBenchImageFilesLabel = "Image files";
inline constexpr const char* kBenchImageFilesPattern = "*.bin *.BIN";
inline constexpr const char* kBenchAllFilesLabel = "All files";

// A row's port that the port list no longer shows (it stays while its unit
// takes part in a run, or because it was named).
inline constexpr const char* kBenchPortGone = "%s (not present)";
// A question of a unit: its port, then the question.
inline constexpr const char* kBenchQuestionText = "%s: %s";

// A row's port and its adapter.
inline constexpr const char* kBenchPortAdapter = "%s - %s";
// A row's share done.
inline constexpr const char* kBenchPercent = "%d%%";
// A row's state and, beside it, why its port did not open.
inline constexpr const char* kBenchStateHint = "%s (%s)";

// Below the rows: loaded, already current, failed (as the rows show them);
// then, once a few units have ended, units per hour and the time it is
// measured over; then the run's elapsed time (hours, minutes, seconds).
inline constexpr const char* kBenchCountsText = "Loaded: %d   Already current: %d   Failed: %d";
inline constexpr const char* kBenchRateText = "   Units per hour: %d (over %s)";
inline constexpr const char* kBenchElapsedText = "   Elapsed: %d:%02d:%02d";
// The time units per hour are measured over.
inline constexpr const char* kBenchOverSeconds = "%d s";
inline constexpr const char* kBenchOverMinutes = "%d min";
inline constexpr const char* kBenchOverHours = "%d h %d min";
// Before the note of a Finish or a Stop under way, on the counts line.
inline constexpr const char* kBenchCountsGap = "   ";
inline constexpr const char* kBenchFinishing = "Finishing: the loads under way end, no new units";
inline constexpr const char* kBenchStopping = "Stopping between frames";
inline constexpr const char* kBenchNotStarted = "Not started: %s";
// The record: where it is kept, or that none is; how many rows it lacks.
inline constexpr const char* kBenchRecordKept = "Record kept in %s";
inline constexpr const char* kBenchRecordNone = "No record kept (TOLVANE_RECORD names none)";
inline constexpr const char* kBenchNotRecorded = "; %d units not recorded";
// Beside where the record is kept: the operator its rows name.
inline constexpr const char* kBenchRecordOperator = "; operator: %s";
// Asked once before the first start when a record is kept and no operator
// is named; an empty answer keeps the login name.
inline constexpr const char* kBenchOperatorTitle = "Operator";
inline constexpr const char* kBenchOperatorQuestion =
    "Your name, for the record of every unit loaded here\n(empty: the login name):";

// Closing while loads run.
inline constexpr const char* kBenchCloseQuestion =
    "Loads are under way. Stop them between frames and close?";

}  // namespace tolvane::res

// The settings of a bench from the command line's words, and the engine's
// policy from the settings: shared by tolvane-cli and the bench windows.

#include "fleet/BenchSettings.h"

namespace tolvane::fleet {

BenchSettings SettingsFrom(const CliOptions& o) {
    BenchSettings s;
    s.file = o.file;
    s.baudSel = o.baudSel;
    s.baud = o.baud;
    s.variant = o.variant;
    s.onlyNewer = o.onlyNewer;
    s.retries = o.retries;
    s.station = o.station;
    s.stationGoneMs = o.stationGoneS * 1000;
    s.answers = o.yes ? Answers::Always : Answers::Ask;
    s.expectSha256 = o.expectSha256;
    return s;
}

BenchPolicy PolicyOf(const BenchSettings& settings, RecordSink* record) {
    BenchPolicy policy;
    policy.file = settings.file;
    policy.baudSel = settings.baudSel;
    policy.baud = settings.baud;
    policy.variant = settings.variant;
    policy.onlyNewer = settings.onlyNewer;
    policy.retries = settings.retries;
    policy.station = settings.station;
    policy.stationGoneMs = settings.stationGoneMs;
    policy.answers = settings.answers;
    policy.expectSha256 = settings.expectSha256;
    policy.record = record;
    return policy;
}

}  // namespace tolvane::fleet

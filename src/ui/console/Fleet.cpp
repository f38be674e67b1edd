// A run of tolvane-cli: the file read once, the bench engine run, the summary table.
#include "ui/console/Fleet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/LoadOutcome.h"
#include "app/VersionInfo.h"
#include "fleet/StationBoard.h"
#include "fleet/BenchSettings.h"
#include "platform/ComPorts.h"
#include "platform/NativePort.h"
#include "platform/ReadOnlyFile.h"
#include "platform/StopRequest.h"
#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"
#include "ui/console/TextOut.h"
#include "ui/console/UnitBoard.h"
#ifdef TOLVANE_WITH_WEB
#include "ui/console/Serve.h"
#endif

namespace tolvane::console {

namespace {

using fleet::UnitRecord;

// The count handed to DescribeComPorts: --all-ports can only pick from the ports that call
// describes.
constexpr int kPortsListed = 8;

// Pads with spaces on the right up to width. Longer text comes back whole and is never cut.
std::string Padded(const std::string& text, std::size_t width) {
    std::string s = text;
    if (s.size() < width) {
        s.resize(width, ' ');
    }
    return s;
}

// Right-aligns by padding on the left. For example, "7" at width 5 becomes "    7". Longer text
// comes back unchanged.
std::string PaddedLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// An argument as the system's shell reads it back.
std::string ShellWord(const std::string& word) {
    // A non-empty word made only of these characters needs no quotes. An empty word falls through
    // and is quoted, so it stays a separate argument.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_./=:,+@%") == std::string::npos) {
        return word;
    }
#ifdef _WIN32
    // The command prompt and PowerShell both take a word in double quotes.
    std::string quoted(1, '"');
    quoted += word;
    quoted += '"';
    return quoted;
#else
    // Single quotes. Each quote inside the word closes the quoting, adds an escaped quote and
    // reopens it, so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char ch : word) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
#endif
}

// The command line again, as it was run, its ports replaced by `ports`.
std::string RetryCommand(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<PortChoice>& ports) {
    // The new -p comes first and lists the given ports joined by commas; COM3 and COM5 give -p
    // COM3,COM5. The other arguments follow in their original order.
    std::string line = ShellWord(program);
    std::string joined;
    for (const PortChoice& p : ports) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += p.name;
    }
    line += " -p ";
    line += ShellWord(joined);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // These options take their value from the next argument, so the option and its value are
        // both left out of the retry.
        if (a == "-p" || a == "--port" || a == "--json-file") {
            // Skips the value as well. If the option is the last argument, i passes the end and
            // the loop stops.
            ++i;
            continue;
        }
        // The record's address as it may be shown: its password is "***".
        if (a == "--record" && i + 1 < args.size()) {
            line += " --record " + ShellWord(record::LineStore::Shown(args[++i]));
            continue;
        }
        // The joined form: the address is whatever follows the 9 characters of "--record=".
        if (a.rfind("--record=", 0) == 0) {
            line += ' ' + ShellWord("--record=" + record::LineStore::Shown(a.substr(9)));
            continue;
        }
        // Joined and port-choosing forms (-pCOM3, --port=..., --json-file=..., --all-ports) are
        // dropped, because the new -p already names the ports.
        if (a == "--all-ports" || a.rfind("--port=", 0) == 0 || a.rfind("--json-file=", 0) == 0 ||
            (a.rfind("-p", 0) == 0 && a.size() > 2 && a[1] == 'p')) {
            continue;
        }
        line += ' ';
        line += ShellWord(a);
    }
    return line;
}

// The ports --all-ports takes: every "COM n" whose device is present.
std::vector<PortChoice> PresentPorts() {
    // A port is skipped when it has no device, is flagged absent, or its description says the
    // device is not present. portSel is the zero-based n-1, so COM4 gets 3.
    std::vector<PortChoice> ports;
    for (const PortDescription& d : DescribeComPorts(kPortsListed)) {
        if (d.device.empty() || d.absent ||
            d.text.find("(the device is not present now)") != std::string::npos) {
            continue;
        }
        PortChoice p;
        p.portSel = d.n - 1;
        p.name = "COM" + std::to_string(d.n);
        ports.push_back(p);
    }
    return ports;
}

// The AFTER cell. It shows the file's version when the unit was loaded, "partly written" when a
// load left its memory partly written, the unit's own version when it answered, and "-" otherwise.
std::string After(const UnitRecord& u) {
    if (u.Loaded()) {
        return std::to_string(u.fileVersion);
    }
    if (u.PartlyWritten()) {
        return "partly written";
    }
    return u.unit.connected ? std::to_string(u.unit.version) : "-";
}

// A failure carries its exit status, for example "failed (5)".
std::string ResultWords(const UnitRecord& u) {
    return u.Loaded()    ? "loaded"
           : u.Current() ? "already current"
                         : "failed (" + std::to_string(u.status) + ")";
}

// One unit's object in the JSON summary. Fields that may be unknown appear only when known:
// adapter, unit and version_before for a connected unit, and version_after or memory.
JsonObject UnitObject(const UnitRecord& u) {
    JsonObject unit;
    unit.Add("port", u.device)
        .Add("exit_status", u.status)
        .Add("outcome", fleet::OutcomeKey(u.outcome));
    if (!u.adapter.empty()) {
        unit.Add("adapter", u.adapter);
    }
    if (u.unit.connected) {
        unit.Add("unit", u.unit.name).Add("version_before", u.unit.version);
    }
    if (u.Loaded()) {
        unit.Add("version_after", static_cast<std::int64_t>(u.fileVersion));
    } else if (u.PartlyWritten()) {
        unit.Add("memory", "partly_written");
    }
    // A negative failedBlock means no block failed. A loaded unit never reports one.
    if (u.report.failedBlock >= 0 && !u.Loaded()) {
        unit.Add("failed_block", u.report.failedBlock);
    }
    unit.Add("tries", u.tries)
        .Add("seconds", u.wallSeconds, 3)
        .Add("kb_per_s", u.kbPerS, 2)
        .Add("started", fleet::UtcText(u.started))
        .Add("ended", fleet::UtcText(u.ended));
    return unit;
}

// The summary table, fitted to the terminal's width: the adapter column
// only when an adapter is known, and long names shortened before a line wraps.
std::string Table(const fleet::BenchSummary& s, const ConsoleSettings& set) {
    // A column's cells are in the same order as s.units; its width is worked out below.
    struct Column {
        const char* head;
        bool right;
        std::vector<std::string> cells;
        std::size_t width = 0;
    };
    // Every unit's full port name, handed to ShortenPort with each cell it shortens.
    std::vector<std::string> ports;
    bool anyAdapter = false;
    for (const UnitRecord& u : s.units) {
        ports.push_back(u.port.name);
        anyAdapter = anyAdapter || !u.adapter.empty();
    }
    Column port{"PORT", false, {}};
    Column adapter{"ADAPTER", false, {}};
    Column unit{"UNIT", false, {}};
    Column before{"BEFORE", false, {}};
    Column after{"AFTER", false, {}};
    Column result{"RESULT", false, {}};
    Column tries{"TRIES", true, {}};
    Column seconds{"SECONDS", true, {}};
    Column rate{"KB/S", true, {}};
    for (const UnitRecord& u : s.units) {
        char figure[32];
        port.cells.push_back(u.port.name);
        // Texts from the unit and the adapter, shown by the one rule for text
        // from outside: no byte of theirs reaches the terminal as a control.
        adapter.cells.push_back(u.adapter.empty() ? "-" : fleet::Printable(u.adapter));
        unit.cells.push_back(u.unit.connected ? fleet::Printable(u.unit.name) : "-");
        before.cells.push_back(u.unit.connected ? fleet::Printable(u.unit.versionText) + " / " +
                                                      std::to_string(u.unit.version)
                                                : "-");
        after.cells.push_back(After(u));
        result.cells.push_back(ResultWords(u));
        tries.cells.push_back(std::to_string(u.tries));
        std::snprintf(figure, sizeof figure, "%.2f", u.wallSeconds);
        seconds.cells.push_back(figure);
        std::snprintf(figure, sizeof figure, "%.2f", u.kbPerS);
        rate.cells.push_back(figure);
    }
    // The ADAPTER column goes in right after PORT, and only when some unit has an adapter.
    std::vector<Column*> columns = {&port,   &unit,  &before,  &after,
                                    &result, &tries, &seconds, &rate};
    if (anyAdapter) {
        columns.insert(columns.begin() + 1, &adapter);
    }
    // total counts each column's width plus the one space that follows it.
    std::size_t total = 0;
    for (Column* c : columns) {
        c->width = std::char_traits<char>::length(c->head);
        for (const std::string& cell : c->cells) {
            c->width = std::max(c->width, cell.size());
        }
        total += c->width + 1;
    }
    // What is too wide gives way: the adapter's name, then the port's.
    const auto room = static_cast<std::size_t>(std::max(40, set.columns - 1)) + 1;
    // The adapter column gives way first, then the port column, and neither drops below its floor
    // of 7 or 12. Example: total 95, room 80, adapter width 20 cuts min(15, 13) = 13, leaving
    // total 82. The port column then gives up min(2, width - 12).
    for (const auto& [c, least] :
         {std::pair{&adapter, std::size_t{7}}, std::pair{&port, std::size_t{12}}}) {
        // The adapter column is trimmed only when it is shown at all.
        if (total > room && (c != &adapter || anyAdapter) && c->width > least) {
            const std::size_t cut = std::min(total - room, c->width - least);
            c->width -= cut;
            total -= cut;
        }
    }
    // This keeps the port column at least as wide as its heading.
    if (port.width < std::char_traits<char>::length(port.head)) {
        port.width = std::char_traits<char>::length(port.head);
    }
    // Names shortened to the width left, and the column no wider than they are.
    std::size_t portWidth = std::char_traits<char>::length(port.head);
    for (std::string& cell : port.cells) {
        cell = ShortenPort(cell, port.width, ports);
        portWidth = std::max(portWidth, cell.size());
    }
    port.width = portWidth;
    std::string table;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = *columns[i];
        table += c.right ? PaddedLeft(c.head, c.width) : Padded(c.head, c.width);
        table += i + 1 < columns.size() ? " " : "\n";
    }
    for (std::size_t row = 0; row < s.units.size(); ++row) {
        std::string line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Column& c = *columns[i];
            std::string cell = c.cells[row];
            // Other cells wider than their column, which after the cuts above can only be adapter
            // cells, end in "...". Port cells were already shortened.
            if (&c != &port && cell.size() > c.width) {
                cell = cell.substr(0, c.width - 3) + "...";
            }
            cell = c.right ? PaddedLeft(cell, c.width) : Padded(cell, c.width);
            // The colour is added after padding, so its escape codes do not count toward the
            // width.
            if (&c == &result) {
                cell = Coloured(cell, s.units[row], set.colour);
            }
            line += cell;
            line += i + 1 < columns.size() ? " " : "";
        }
        // Trailing padding from left-aligned last cells is trimmed from each row.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        table += line + "\n";
    }
    return table;
}

// Counts in words, in colour where the terminal has it.
std::string Totals(const fleet::BenchSummary& s, bool colour) {
    // Uses ANSI colour codes (32 green, 36 cyan, 31 red), and only when colour is on and the count
    // is above zero. A count of 0 stays plain.
    auto paint = [colour](const std::string& text, const char* code, int count) {
        return colour && count > 0 ? std::string("\x1b[") + code + "m" + text + "\x1b[0m" : text;
    };
    char tail[96];
    std::snprintf(tail, sizeof tail, " in %.2f s (exit status %d)", s.seconds, s.status);
    // This appears only when some rows went unrecorded, and always in red (its count argument is
    // fixed at 1).
    const std::string unrecorded =
        s.notRecorded > 0 ? ", " + paint(std::to_string(s.notRecorded) + " not recorded", "31", 1)
                          : std::string();
    return std::string(kProgram) + ": " +
           paint(std::to_string(s.loaded) + " loaded", "32", s.loaded) + ", " +
           paint(std::to_string(s.current) + " already current", "36", s.current) + ", " +
           paint(std::to_string(s.failed) + " failed", "31", s.failed) + unrecorded + tail + "\n";
}

// A station's end: each port that had failures, and what failed there.
std::string StationFailures(const fleet::BenchSummary& s) {
    // No failed ports gives an empty text.
    if (s.failedPorts.empty()) {
        return {};
    }
    std::string text = "Ports with failures:\n";
    for (const PortChoice& p : s.failedPorts) {
        // A port that never opened gets that line alone, with no count of failures.
        if (std::any_of(s.neverOpened.begin(), s.neverOpened.end(),
                        [&](const PortChoice& q) { return q.name == p.name; })) {
            text += "  " + p.name + ": the port never opened\n";
            continue;
        }
        int count = 0;
        std::string last;
        // Counts this port's failed units. `last` keeps the reason of the last failure in s.units
        // order.
        for (const UnitRecord& u : s.units) {
            if (u.port.name == p.name && u.Failed()) {
                ++count;
                last = std::string(fleet::OutcomeWords(u.outcome)) + ": " +
                       fleet::Printable(u.reason) + " (" + fleet::UtcText(u.ended) + ")";
            }
        }
        text += "  " + p.name + ": " + std::to_string(count) + " failed; the last: " + last + "\n";
    }
    return text;
}

// Exit status 8: loaded, but a record is not as it should be (as the
// engine's own for a row stored nowhere).
constexpr int kNotRecorded = 8;
// How long --resend-set-aside sends, at most.
constexpr int kResendSeconds = 10;

// waiting is the number of rows not yet sent to the line's database (negative when they cannot be
// counted). setAside is the number the database refused.
struct RecordEnd {
    std::int64_t waiting = 0;
    std::int64_t setAside = 0;
};

// The record's end: the sender's last seconds, then what waits for the line's
// database and what it refused, said on standard error.
RecordEnd EndRecord(record::Recorder& recorder, const std::string& target) {
    RecordEnd end;
    // Finish comes first; the set-aside count is taken after it.
    end.waiting = recorder.Finish();
    end.setAside = recorder.SetAsideCount();
    // A record kept in a file says nothing here; only a line's database has rows waiting or set
    // aside.
    if (!recorder.IsLine()) {
        return end;
    }
    const std::string problem = recorder.LineProblem();
    // When rows still wait and LineProblem is empty, the message says the run ended before they
    // were sent.
    if (end.waiting > 0) {
        std::fprintf(stderr,
                     "%s: %lld rows wait in %s for the line's database: %s; the next run sends "
                     "them\n",
                     kProgram, static_cast<long long>(end.waiting), recorder.LocalPath().c_str(),
                     problem.empty() ? "the run ended before they were sent" : problem.c_str());
    } else if (end.waiting < 0) {
        std::fprintf(stderr, "%s: the rows that wait in %s cannot be counted: %s\n", kProgram,
                     recorder.LocalPath().c_str(), problem.c_str());
    }
    // The message includes the command that lists these rows, with the record's address passed
    // through LineStore::Shown and quoted for the shell.
    if (end.setAside > 0) {
        std::fprintf(stderr,
                     "%s: %lld rows were set aside: the line's database refused them (list "
                     "them: %s --record %s --set-aside; send them again: --resend-set-aside)\n",
                     kProgram, static_cast<long long>(end.setAside), kProgram,
                     ShellWord(record::LineStore::Shown(target)).c_str());
    }
    return end;
}

// The spool of the line's database the options name, for --set-aside and
// --resend-set-aside; false (said, status 2) when there is none.
bool SetAsideSpool(const CliOptions& o, std::string& target, std::string& spool) {
    // The target comes from RecordTarget, so TOLVANE_RECORD counts here too. Each of the three
    // failures prints its message and returns false; callers turn that into BadCommandLine.
    target = RecordTarget(o);
    // Names the option for the messages: --set-aside when o.setAside is set, else
    // --resend-set-aside.
    const char* option = o.setAside ? "--set-aside" : "--resend-set-aside";
    if (target.empty()) {
        std::fprintf(stderr, "%s: %s needs --record postgresql://... (or TOLVANE_RECORD)\n",
                     kProgram, option);
        return false;
    }
    if (!record::IsLineTarget(target)) {
        std::fprintf(stderr,
                     "%s: %s: %s is a file, not a line's database: its rows are never set "
                     "aside\n",
                     kProgram, option, target.c_str());
        return false;
    }
    std::string why;
    // SpoolOf finds the spool from the target and o.recordSpool, and fills `why` when it cannot.
    if (!record::SpoolOf(target, o.recordSpool, spool, why)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Lists the set-aside rows of the spool, which is opened only for reading. In JSON each row is
// printed as it is read; otherwise the rows build a table that is printed at the end. The count
// goes to standard error. Any failure returns BadCommandLine.
int RunSetAside(const CliOptions& o) {
    std::string target;
    std::string spool;
    if (!SetAsideSpool(o, target, spool)) {
        return static_cast<int>(LoadOutcome::BadCommandLine);
    }
    record::LocalStore store;
    std::string why;
    if (!store.OpenForReading(spool, why)) {
        std::fprintf(stderr, "%s: the spool %s cannot be read: %s\n", kProgram, spool.c_str(),
                     why.c_str());
        return static_cast<int>(LoadOutcome::BadCommandLine);
    }
    std::string table;
    // The heading is built only for the text table, and the table is printed only when count > 0,
    // so an empty spool puts nothing on standard output.
    if (!o.json) {
        table =
            "RUN_ID                                  ROW  PORT          STARTED                  "
            "OUTCOME          REASON\n";
    }
    std::int64_t count = 0;
    const bool read = store.ForEachSetAside(
        [&](const record::SetAsideRow& a) {
            ++count;
            const record::RecordRow& r = a.row;
            if (o.json) {
                JsonObject row;
                row.Add("run_id", r.runId)
                    .Add("row_number", r.rowNumber)
                    .Add("port", r.port.value_or(""))
                    .Add("started_at", r.startedAt)
                    .Add("outcome", r.outcome)
                    .Add("reason", a.reason)
                    .Add("set_aside_at", a.at);
                std::printf("%s\n", row.Text().c_str());
                return true;
            }
            // Fixed widths match the heading above. Texts read from the spool pass through
            // fleet::Printable.
            table += Padded(fleet::Printable(r.runId), 39) + " " +
                     PaddedLeft(std::to_string(r.rowNumber), 4) + "  " +
                     Padded(fleet::Printable(r.port.value_or("-")), 13) + " " +
                     Padded(r.startedAt, 24) + " " + Padded(r.outcome, 16) + " " +
                     fleet::Printable(a.reason) + "\n";
            return true;
        },
        why);
    // In text mode the half-built table is dropped. In JSON mode the rows already printed are
    // flushed before the error line, and the status is still BadCommandLine.
    if (!read) {
        // Never a shorter list taken for the whole one.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: the set-aside rows of %s cannot be read: %s\n", kProgram,
                     spool.c_str(), why.c_str());
        return static_cast<int>(LoadOutcome::BadCommandLine);
    }
    if (!o.json && count > 0) {
        std::fputs(table.c_str(), stdout);
    }
    std::fprintf(stderr, "%s: %lld rows set aside in %s\n", kProgram, static_cast<long long>(count),
                 spool.c_str());
    return 0;
}

// Opens the spool for writing, queues its set-aside rows again, then makes one sending pass of at
// most kResendSeconds and counts what is left. It returns 0 only when nothing waits and nothing is
// set aside, else kNotRecorded.
int RunResendSetAside(const CliOptions& o) {
    std::string target;
    std::string spool;
    if (!SetAsideSpool(o, target, spool)) {
        return static_cast<int>(LoadOutcome::BadCommandLine);
    }
    record::LocalStore store;
    std::string why;
    if (!store.Open(spool, why)) {
        std::fprintf(stderr, "%s: the spool %s cannot be opened: %s\n", kProgram, spool.c_str(),
                     why.c_str());
        return static_cast<int>(LoadOutcome::BadCommandLine);
    }
    const std::int64_t queued = store.SendAgain(why);
    // Queueing that fails gives 8, not 2: the spool did open.
    if (queued < 0) {
        std::fprintf(stderr, "%s: the set-aside rows of %s cannot be queued again: %s\n", kProgram,
                     spool.c_str(), why.c_str());
        return kNotRecorded;
    }
    const record::Sending sent = record::SendWaitingOnce(target, spool, kResendSeconds);
    // These are counted after the pass. A negative count from an error is not zero either, so it
    // also leads to 8.
    const std::int64_t waiting = store.CountUnsent(why);
    const std::int64_t setAside = store.CountSetAside(why);
    std::fprintf(stderr,
                 "%s: %lld set-aside rows queued again; %lld rows sent, %lld set aside again, "
                 "%lld wait in %s%s%s\n",
                 kProgram, static_cast<long long>(queued), static_cast<long long>(sent.sent),
                 static_cast<long long>(sent.setAside), static_cast<long long>(waiting),
                 spool.c_str(), sent.failed ? ": " : "", sent.failed ? sent.problem.c_str() : "");
    // For example, 5 rows queued, 4 sent and 1 refused again leaves setAside at 1, so the status
    // is 8.
    return waiting == 0 && setAside == 0 ? 0 : kNotRecorded;
}

namespace {}  // namespace

// --record wins over the environment variable.
std::string RecordTarget(const CliOptions& o) {
    if (!o.record.empty()) {
        return o.record;
    }
    const char* env = std::getenv("TOLVANE_RECORD");
    return env != nullptr ? env : "";
}

int RunLoads(const CliOptions& o, const ConsoleSettings& set, bool trace,
             const std::string& program, const std::vector<std::string>& args) {
    // --all-ports takes the present ports; no port named means COM1 with portSel 0; otherwise the
    // named ports. So only --all-ports can leave the list empty.
    const std::vector<PortChoice> ports = o.allPorts ? PresentPorts()
                                          : o.ports.empty()
                                              ? std::vector<PortChoice>{PortChoice{0, "", "COM1"}}
                                              : o.ports;
    if (ports.empty()) {
        std::fprintf(stderr, "%s: no serial port is present (see --list-ports)\n", kProgram);
        return static_cast<int>(LoadOutcome::PortNotOpened);
    }
    // PolicyOf gets no recorder here. identify, trace and record are set on the policy afterwards,
    // and trace goes to standard error only when asked.
    fleet::BenchPolicy policy = fleet::PolicyOf(fleet::SettingsFrom(o), nullptr);
    policy.identify = o.identify;
    policy.trace = trace ? stderr : nullptr;

    // The record is opened before any port: a record that cannot be kept
    // stops the run before a unit is touched.
    std::unique_ptr<record::Recorder> recorder;
    const std::string target = RecordTarget(o);
    // Without a target no recorder exists and policy.record stays as PolicyOf left it.
    if (!target.empty()) {
        recorder = std::make_unique<record::Recorder>();
        std::string why;
        if (!recorder->Open(target, o.recordSpool,
                            record::ThisRun(kProgram, o.operatorName, o.stationName), why)) {
            std::fprintf(stderr, "%s: no record can be kept: %s\n", kProgram, why.c_str());
            if (set.json != nullptr) {
                std::fprintf(set.json, "%s\n",
                             JsonObject()
                                 .Add("event", "done")
                                 .Add("exit_status", 2)
                                 .Add("outcome", "bad_command_line")
                                 .Add("reason", "no record can be kept: " + why)
                                 .Text()
                                 .c_str());
            }
            return static_cast<int>(LoadOutcome::BadCommandLine);
        }
        // The recorder is owned by this function and outlives RunBench and the server, which were
        // handed its pointer.
        policy.record = recorder.get();
    }

    // The file is read once; every unit checks and sends these bytes. When it
    // cannot be read, each unit finds that out (and says so) on its own.
    ImageSnapshot image;
    // --identify reads no file, so the image stays empty.
    if (!o.identify) {
        ReadOnlyFile file;
        std::string problem;
        // Outside a station, a failed read is not acted on here.
        if (!ReadImageSnapshot(file, o.file, image, problem) && o.station) {
            // A station would turn every unit away, one after another, for as
            // long as it runs: it does not start.
            std::fprintf(stderr, "%s: the file cannot be read: %s (exit status 5)\n", kProgram,
                         problem.c_str());
            if (set.json != nullptr) {
                std::fprintf(set.json, "%s\n",
                             JsonObject()
                                 .Add("event", "done")
                                 .Add("exit_status", 5)
                                 .Add("outcome", "file_refused")
                                 .Add("reason", "the file cannot be read: " + problem)
                                 .Text()
                                 .c_str());
            }
            return static_cast<int>(LoadOutcome::FileRefused);
        }
    }
    const std::size_t units = fleet::ResolvePorts(ports).size();
    ConsoleView::Mode mode;
    // A run counts as "several" with more than one resolved unit, with --all-ports even when only
    // one port is present, and with a station.
    mode.several = units > 1 || o.allPorts || o.station;
    mode.station = o.station;
    mode.identify = o.identify;
    mode.baud = o.baud;
    mode.trace = trace;
    if (o.station) {
        SetFinishOnFirstInterrupt(true);
    }
    ConsoleView view(set, mode);
    // The station's page, when one is asked for, sees the same events as the
    // terminal: the board passes each on to the view first.
    fleet::StationBoard board(view);
    // --serve wins. TOLVANE_SERVE is used only when there is no --serve and the run has several
    // units.
    std::string serve = o.serve;
    // The service's conf names it for every run; a run of one unit serves no page.
    if (const char* env = std::getenv("TOLVANE_SERVE");
        serve.empty() && mode.several && env != nullptr) {
        serve = env;
    }
#ifdef TOLVANE_WITH_WEB
    // Declared after board and view, so the server is destroyed before them; the recorder it
    // points to was declared earlier and outlives it.
    std::unique_ptr<StationServer> server;
    if (!serve.empty()) {
        web::StationFacts facts;
        facts.station = record::ThisRun(kProgram, o.operatorName, o.stationName).station;
        facts.file = o.file;
        facts.version = GetVersionInfoString("ProductVersion");
        server = std::make_unique<StationServer>(board, facts, recorder.get(), target);
        std::string why;
        // If the page cannot be started, the run stops with status 2 before any unit is touched.
        if (!server->Start(serve, o.serveToken, why)) {
            std::fprintf(stderr, "%s: the station's page cannot be served: %s\n", kProgram,
                         why.c_str());
            return static_cast<int>(LoadOutcome::BadCommandLine);
        }
        std::fprintf(stderr, "%s: the station's page: %s (metrics: %smetrics)\n", kProgram,
                     server->Url().c_str(), server->Url().c_str());
        std::fflush(stderr);
    }
#else
    if (!serve.empty()) {
        std::fprintf(stderr, "%s: --serve: this build serves no pages (they are served on Linux)\n",
                     kProgram);
        return static_cast<int>(LoadOutcome::BadCommandLine);
    }
#endif
    // With a page, events go to the board; without one, straight to the view.
    fleet::BenchObserver& observer = serve.empty() ? static_cast<fleet::BenchObserver&>(view)
                                                   : static_cast<fleet::BenchObserver&>(board);
    // Each port the engine opens comes from this factory as a new NativePort.
    fleet::BenchSummary s = fleet::RunBench(ports, policy, image, observer,
                                            [] { return std::make_unique<NativePort>(); });
    // The board and view end before the record is closed, so the record's messages follow the
    // run's output.
    board.End();
    view.Finish();
    RecordEnd end;
    if (recorder) {
        end = EndRecord(*recorder, target);
        // Only a clean run is raised to 8. A run that already failed keeps its own status.
        if (s.status == 0 && end.setAside > 0) {
            // Every unit done, but rows the line's database refused wait for
            // someone to look at them.
            s.status = kNotRecorded;
        }
    }
    // A run of one unit prints no table and no summary; it returns here.
    if (!mode.several) {
        if (recorder && recorder->IsLine()) {
            // One unit's "done" was written before the line's rows were
            // counted: what waits, what was set aside and the status the
            // process ends with (8 for set-aside rows) follow it.
            view.WriteJson(JsonObject()
                               .Add("event", "record")
                               .Add("waiting", end.waiting)
                               .Add("set_aside", end.setAside)
                               .Add("exit_status", s.status)
                               .Text());
        }
        return s.status;
    }

    std::string retry;
    // A station prints its failures instead of a retry command.
    if (!s.failedPorts.empty() && !o.station) {
        retry = RetryCommand(program, args, s.failedPorts);
    }
    if (set.json != nullptr) {
        std::vector<JsonObject> list;
        for (const UnitRecord& u : s.units) {
            list.push_back(o.identify ? IdentifyObject(u, o.baud, false) : UnitObject(u));
        }
        JsonObject summary;
        summary.Add("event", "summary").Add("exit_status", s.status);
        if (o.identify) {
            // found counts units that answered.
            int found = 0;
            for (const UnitRecord& u : s.units) {
                found += u.unit.connected ? 1 : 0;
            }
            summary.Add("identified", found)
                .Add("not_identified", static_cast<int>(s.units.size()) - found);
        } else {
            summary.Add("loaded", s.loaded).Add("current", s.current).Add("failed", s.failed);
        }
        if (recorder) {
            summary.Add("not_recorded", s.notRecorded);
            if (recorder->IsLine()) {
                summary.Add("waiting", end.waiting).Add("set_aside", end.setAside);
            }
        }
        summary.Add("seconds", s.seconds, 3).Add("units", list);
        if (!s.neverOpened.empty()) {
            std::vector<JsonObject> never;
            for (const PortChoice& p : s.neverOpened) {
                never.push_back(JsonObject().Add("port", fleet::DeviceOf(p)).Add("name", p.name));
            }
            summary.Add("never_opened", never);
        }
        if (!retry.empty()) {
            summary.Add("retry_command", retry);
        }
        view.WriteJson(summary.Text());
    }
    // The table is written only when set.lines is on, and never for --identify.
    if (!set.lines || o.identify) {
        return s.status;
    }
    std::string text = Table(s, set) + Totals(s, set.colour);
    if (o.station) {
        text += StationFailures(s);
    } else if (!retry.empty()) {
        text += "Retry the units that failed:\n  " + retry + "\n";
        // The retry shows the password as ***, so a hint on where to keep it follows.
        if (record::LineStore::HasPassword(target)) {
            text +=
                "  (the record's password is shown as ***: keep it in a password file, "
                "~/.pgpass or PGPASSFILE)\n";
        }
    }
    // The table and totals go to set.err, not standard output.
    std::fputs(text.c_str(), set.err);
    std::fflush(set.err);
    return s.status;
}

}  // namespace tolvane::console

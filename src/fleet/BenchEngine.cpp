// The bench engine: each unit's tries on a thread of its own, a station's
// units one after another, stops passed on, and the summary of the run.
#include "fleet/BenchEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "app/LoaderDlg.h"
#include "fleet/LoadRecord.h"
#include "fleet/TextOut.h"
#include "image/ModelCatalogue.h"
#include "image/Sha256.h"
#include "platform/ComPorts.h"
#include "platform/StopRequest.h"
#include "platform/StopWakesThread.h"
#include "platform/TracingPort.h"
#include "res/Resource.h"

namespace tolvane::fleet {

namespace {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// The exit status of a run whose units were all loaded (or already current)
// while some record could not be stored.
constexpr int kNotRecorded = 8;
// A unit is tried again this long after a try that failed.
constexpr int kRetryPauseMs = 500;
// A station asks for a unit this often while it waits for one to be put on,
// this often while a served unit stays on (a unit off for a quarter of a
// second misses at least one request), and opens a port that would not open
// again this often.
constexpr int kProbeForUnitMs = 500;
constexpr int kProbeForRemovalMs = 100;
// A unit is taken off once this many looks on end found it silent: one reply
// that came late (a busy machine, a noisy line) is not a unit taken off,
// which would have the same unit served again as a new one.
constexpr int kSilentLooksForGone = 2;
constexpr int kReopenEveryMs = 3000;
// While the units run, the thread that waits for them looks this often for
// a stop to pass on or a station's first interrupt to acknowledge.
constexpr int kJoinLookMs = 100;

// The reason of a unit a station finds current right after a load on its port.
constexpr const char* kAnsweredCurrentAfterLoad =
    "it answered current right after a load on this port: a restart of the unit just loaded, "
    "or a unit already current";

// What a station's board says of a port whose unit must stay off `goneMs`
// before the next is served.
std::string TakeOffFor(int goneMs) {
    return "done: take the unit off for " + std::to_string((goneMs + 999) / 1000) + " s";
}

void SetUpForPort(LoaderDlg& dlg, const BenchPolicy& policy, const PortChoice& port) {
    dlg.m_bAutoLoad = true;
    dlg.m_nPortSel = port.portSel;
    dlg.m_strPortDevice = port.device;
    dlg.m_nBaudSel = policy.baudSel;
    dlg.m_nVariant = policy.variant;
}

// Waits up to `ms`, in slices, while no stop (and, with `untilFinish`, no finish) is asked for.
void Pause(int ms, bool untilFinish) {
    constexpr int kSliceMs = 20;
    for (int waited = 0; waited < ms; waited += kSliceMs) {
        if (StopSignal() != 0 || (untilFinish && FinishRequested() != 0)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

// A unit's window keeps its diagnostics and last question readable.
WindowTexts UnitTexts(const UnitWindow& wnd) {
    WindowTexts w = TextsOf(wnd);
    w.mainTip = wnd.ToolTipOf(res::IDC_MAIN_STATUS);
    w.fileFirmTip = wnd.ToolTipOf(res::IDC_FILE_FIRM);
    w.fileVersionTip = wnd.ToolTipOf(res::IDC_FILE_VERSION);
    w.lastQuestion = wnd.LastQuestion();
    return w;
}

// What every unit's thread shares: the policy, the observer, the question
// lock and the counts so far.
struct Bench {
    Bench(const BenchPolicy& p, const ImageSnapshot& i, BenchObserver& o, const PortMaker& m)
        : policy(p), image(i), observer(o), makePort(m) {}
    const BenchPolicy& policy;
    const ImageSnapshot& image;
    BenchObserver& observer;
    const PortMaker& makePort;
    std::mutex questionLock;  // one question at a time
    std::mutex tallyLock;
    BenchSummary sofar;
    std::atomic<int> loadsUnderWay{0};
    bool several = false;  // more than one port, or a station: trace lines name their port

    // The digest --check and the summary give: of the whole file, or of a
    // preset file without its header. Worked out once, on first need.
    std::string FileDigest(int fileKind) {
        std::call_once(digestOnce, [this] {
            const std::span<const std::uint8_t> bytes(image.data(), image.size());
            if (!bytes.empty()) {
                wholeDigest = Sha256Hex(bytes);
            }
            if (bytes.size() > kPresetHeaderLen) {
                presetDigest = Sha256Hex(bytes.subspan(kPresetHeaderLen));
            }
        });
        return fileKind == 1 ? presetDigest : wholeDigest;
    }
    std::once_flag digestOnce;
    std::string wholeDigest;
    std::string presetDigest;

    std::string TracePrefix(const UnitRecord& slot) const {
        return several ? slot.port.name + ": " : std::string();
    }

    // A unit's run starts: its row is written under way, when a record is
    // kept. A row that cannot be begun does not hold the unit up: Keep then
    // stores the whole row, and only a failure there leaves it unrecorded.
    void Begin(UnitRecord& r) {
        r.recordRow = 0;
        if (policy.record != nullptr) {
            std::string why;
            if (!policy.record->Begin(r, why)) {
                r.recordRow = 0;
            }
        }
    }

    // The unit's record stored (the row begun completed), when a record is kept.
    void Keep(UnitRecord& r) {
        if (policy.record != nullptr) {
            std::string why;
            r.recorded = policy.record->Store(r, why);
            r.recordProblem = *r.recorded ? std::string() : why;
        }
    }

    void Count(const UnitRecord& r) {
        if (r.recorded.has_value() && !*r.recorded) {
            ++sofar.notRecorded;
        }
        if (r.Loaded()) {
            ++sofar.loaded;
        } else if (r.Current()) {
            ++sofar.current;
        } else if (r.outcome != Outcome::Identified) {
            ++sofar.failed;
        }
        sofar.units.push_back(r);
    }
};

// One try's window events, passed on with the unit's slot; its questions
// answered as the policy says, or by the observer.
class TryEvents final : public UnitEvents {
  public:
    TryEvents(Bench& bench, int slot, std::int64_t recordRow)
        : m_bench(bench), m_slot(slot), m_recordRow(recordRow) {}
    void Attach(const LoaderDlg* dlg) { m_dlg = dlg; }
    // The question was declined because the unit already holds the file's version.
    bool DeclinedAsCurrent() const { return m_current; }

    void OnStatus(int fieldId, const std::string& text) override {
        m_bench.observer.OnStatus(m_slot, fieldId, text);
    }
    void OnHint(int fieldId, const std::string& tip) override {
        m_bench.observer.OnHint(m_slot, fieldId, tip);
    }
    void OnProgress(const Progress& p) override {
        m_bench.observer.OnProgress(m_slot, p);
        // How far the load has come, for the row under way.
        if (m_recordRow != 0 && m_dlg != nullptr && m_bench.policy.record != nullptr) {
            m_bench.policy.record->Reached(m_recordRow, m_dlg->m_report);
        }
    }
    void OnMessage(const std::string& text) override { m_bench.observer.OnMessage(m_slot, text); }
    bool OnQuestion(const std::string& text) override {
        const Answer a = Decide(text);
        m_bench.observer.OnQuestion(m_slot, text, a);
        return a.ok;
    }

  private:
    Answer Decide(const std::string& text) {
        const BenchPolicy& p = m_bench.policy;
        // A version question of a program load: the unit's version against the file's.
        const bool program = m_dlg != nullptr && m_dlg->m_nFileKind == 0;
        const auto unitVersion =
            m_dlg != nullptr ? static_cast<std::uint32_t>(m_dlg->m_nUnitVersion) : 0u;
        const std::uint32_t fileVersion = m_dlg != nullptr ? m_dlg->m_nFileVersion : 0u;
        if (p.onlyNewer) {
            // Nothing to ask: the unit already holds this version or a later one.
            m_current = program && unitVersion >= fileVersion;
            return {false, "only-newer"};
        }
        if (p.station && program && unitVersion == fileVersion) {
            // A unit that answers with the file's version (one just loaded and
            // restarted into it, or one already current) is never loaded again.
            m_current = true;
            return {false, "station"};
        }
        if (p.answers == Answers::Always) {
            return {true, "yes"};
        }
        if (p.answers == Answers::Never) {
            return {false, "policy"};
        }
        if (StopSignal() != 0) {
            return {false, "none"};
        }
        std::lock_guard lock(m_bench.questionLock);
        // Another unit's question may have waited out a stop request.
        if (StopSignal() != 0) {
            return {false, "none"};
        }
        return m_bench.observer.Ask(m_slot, text);
    }

    Bench& m_bench;
    int m_slot;
    std::int64_t m_recordRow;  // the unit's row under way; 0 when none was begun
    const LoaderDlg* m_dlg = nullptr;
    bool m_current = false;
};

// One try's record, from the dialog and its window as the try left them.
void FillTry(UnitRecord& r, const LoaderDlg& dlg, const UnitWindow& wnd, int result,
             const TryEvents& events, const BenchPolicy& policy) {
    FillFromDialog(r, dlg, UnitTexts(wnd), result, events.DeclinedAsCurrent(), policy.baud);
}

bool WorthAnotherTry(const UnitRecord& r) {
    switch (r.outcome) {
        case Outcome::PortNotOpened:
        case Outcome::LoadFailed:
            return true;
        case Outcome::UnitRefused:
            // A unit that did not answer, or whose answer was garbled, is
            // worth another try; a unit of the wrong kind stays wrong.
            return r.connectResult == ConnectResult::NoResponse ||
                   r.connectResult == ConnectResult::BadResponse ||
                   r.connectResult == ConnectResult::SeveralAnswered;
        default:
            return false;
    }
}

// The unit's record after one more try: a load that succeeds stands; else
// the worst of the tries does, so that a load that failed (its memory partly
// written) is never hidden by what a later try met (the port gone, no answer).
void Merge(UnitRecord& unit, const UnitRecord& next) {
    const UnitFound found = unit.unit.connected ? unit.unit : next.unit;
    const auto started = unit.started;
    const bool touched = unit.report.Touched() || unit.earlierTryWrote || next.report.Touched();
    const bool keep = !Succeeded(next.outcome) && next.outcome != Outcome::Stopped &&
                      (unit.outcome == Outcome::LoadFailed ? next.outcome != Outcome::LoadFailed
                                                           : next.status < unit.status);
    if (!keep) {
        const int tries = next.tries;
        unit = next;
        unit.tries = tries;
    } else {
        unit.tries = next.tries;
        unit.ended = next.ended;
        unit.signal = next.signal;
    }
    unit.unit = found;
    unit.started = started;
    // The memory was written by an earlier try: it is not what was found.
    unit.earlierTryWrote = touched && !unit.report.Touched();
}

// One connect of a unit: its own port (traced when asked), window and dialog.
struct UnitTry {
    UnitTry(Bench& bench, const UnitRecord& slot)
        : port(bench.makePort()),
          traced(*port, bench.policy.trace, bench.TracePrefix(slot)),
          events(bench, slot.slot, slot.recordRow),
          wnd(res::IDD_LOADER, &events),
          dlg(wnd, bench.policy.trace != nullptr ? static_cast<SerialPort&>(traced) : *port) {
        events.Attach(&dlg);
        SetUpForPort(dlg, bench.policy, slot.port);
    }
    std::unique_ptr<SerialPort> port;
    TracingPort traced;
    TryEvents events;
    UnitWindow wnd;
    LoaderDlg dlg;
};

// One unit: connect, check, load, tried again as the policy allows.
UnitRecord ServeUnit(Bench& bench, const UnitRecord& slot) {
    const BenchPolicy& p = bench.policy;
    const auto start = Clock::now();
    UnitRecord unit = slot;
    for (int attempt = 0;; ++attempt) {
        UnitRecord t = slot;
        t.started = WallClock::now();
        UnitTry u(bench, slot);
        u.dlg.m_strCmdFile = p.file;
        u.dlg.m_sharedImage = bench.image;
        bench.loadsUnderWay += 1;
        const int result = u.wnd.DoModal(u.dlg);
        bench.loadsUnderWay -= 1;
        FillTry(t, u.dlg, u.wnd, result, u.events, p);
        t.tries = attempt + 1;
        t.ended = WallClock::now();
        if (attempt == 0) {
            unit = t;
        } else {
            Merge(unit, t);
        }
        if (attempt >= p.retries || t.signal != 0 || !WorthAnotherTry(t)) {
            break;
        }
        // A finish asked for (a window's Finish, a station's first interrupt)
        // starts no new try.
        if (FinishRequested() != 0) {
            break;
        }
        bench.observer.OnRetry(slot.slot, t, attempt + 2, p.retries + 1);
        Pause(kRetryPauseMs, true);
        if (StopSignal() != 0 || FinishRequested() != 0) {
            break;
        }
    }
    unit.file = p.file;
    unit.fileSha256 = bench.FileDigest(unit.fileKind);
    unit.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return unit;
}

// An inventory of one port: the unit's identity and version, nothing written.
UnitRecord IdentifyOne(Bench& bench, const UnitRecord& slot) {
    const auto start = Clock::now();
    UnitRecord r = slot;
    r.started = WallClock::now();
    UnitTry u(bench, slot);
    LoaderDlg& dlg = u.dlg;
    UnitWindow& wnd = u.wnd;
    dlg.OnInitDialog();
    dlg.ConnectToUnit();
    wnd.EndDialog(0);  // the last status text shown
    r.tries = 1;
    r.signal = StopSignal();
    r.connectResult = dlg.m_nConnectResult;
    r.mainStatus = wnd.GetItemText(res::IDC_MAIN_STATUS);
    r.unit = FoundOf(dlg);
    if (r.signal != 0) {
        r.outcome = Outcome::Stopped;
        r.status = 128 + r.signal;
    } else if (r.unit.connected) {
        r.outcome = Outcome::Identified;
        r.status = 0;
    } else {
        r.outcome = dlg.m_nOutcome == LoadOutcome::PortNotOpened ? Outcome::PortNotOpened
                                                                 : Outcome::UnitRefused;
        r.status = static_cast<int>(dlg.m_nOutcome);
    }
    if (!r.unit.connected) {
        r.reason = ReasonFromWindow(Outcome::PortNotOpened, UnitTexts(wnd), r.report);
    }
    r.ended = WallClock::now();
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

// A unit's run, from its row under way to the record of its outcome (not yet
// stored): an inventory's look, or a load with its tries.
UnitRecord RunUnit(Bench& bench, const UnitRecord& slot) {
    UnitRecord begun = slot;
    begun.file = bench.policy.identify ? std::string() : bench.policy.file;
    begun.started = WallClock::now();
    bench.Begin(begun);
    UnitRecord served = slot;
    served.recordRow = begun.recordRow;  // noted as its blocks go
    UnitRecord r = bench.policy.identify ? IdentifyOne(bench, served) : ServeUnit(bench, served);
    r.recordRow = begun.recordRow;
    return r;
}

// A station's look at its port between units: whether a unit answers the
// identity request. The port stays open between looks.
class PortWatch {
  public:
    PortWatch(const BenchPolicy& policy, const PortChoice& port, const PortMaker& makePort)
        : m_port(makePort()),
          m_line(*m_port),
          m_wnd(res::IDD_LOADER, nullptr),
          m_dlg(m_wnd, m_line) {
        SetUpForPort(m_dlg, policy, port);
        m_dlg.OnInitDialog();
    }
    // Opens the port if it is not open; false with `why` when it does not open.
    bool Open(std::string& why) {
        if (m_line.IsOpen() || m_dlg.OpenPort() == 0) {
            return true;
        }
        why = ExplainOpenFailure(m_line.ErrorNumber(), m_line.DevicePath(),
                                 m_dlg.m_strPortDevice.empty() ? m_dlg.m_nPortSel + 1 : 0);
        return false;
    }
    bool UnitAnswers() { return m_dlg.UnitAnswers(); }

  private:
    std::unique_ptr<SerialPort> m_port;
    SerialPort& m_line;
    UnitWindow m_wnd;
    LoaderDlg m_dlg;
};

bool Ending() {
    return StopSignal() != 0 || FinishRequested() != 0;
}

// Serves one port until stopped: waits for a unit, serves it, waits until it
// is taken off, and again. Returns whether the port ever opened.
bool Station(Bench& bench, const UnitRecord& slot) {
    BenchObserver& obs = bench.observer;
    bool everOpened = false;
    bool reportedClosed = false;
    // A unit was just loaded here: the next unit that answers with the file's
    // version is that unit, restarted into its new program.
    bool justLoaded = false;
    // What the board says while the unit served is to be taken off.
    std::string takeOff;
    // Waits until a unit answers (`present`) or none does, and, for none,
    // until none has answered for `goneMs` on end (a port that does not open
    // has no unit on it); false when the station ends first.
    auto waitFor = [&](bool present, int goneMs) {
        std::string why;
        int silentLooks = 0;  // looks on end without an answer, since goneSince
        Clock::time_point goneSince{};
        auto gone = [&](bool answers) {
            if (answers) {
                silentLooks = 0;
                return false;
            }
            const auto now = Clock::now();
            if (silentLooks++ == 0) {
                goneSince = now;
            }
            return silentLooks >= kSilentLooksForGone &&
                   now - goneSince >= std::chrono::milliseconds(goneMs);
        };
        for (;;) {
            if (Ending()) {
                return false;
            }
            bool answers = false;
            {
                PortWatch watch(bench.policy, slot.port, bench.makePort);
                if (!watch.Open(why)) {
                    if (!present && gone(false)) {
                        // The wait for the next unit says it again.
                        reportedClosed = false;
                        return !Ending();
                    }
                    if (!reportedClosed) {
                        reportedClosed = true;
                        obs.OnStationState(slot.slot, StationState::PortNotOpened, why);
                    }
                    Pause(kReopenEveryMs, true);
                    continue;
                }
                if (reportedClosed) {
                    reportedClosed = false;
                    obs.OnStationState(slot.slot,
                                       present ? StationState::Waiting : StationState::TakeOff,
                                       present ? std::string() : takeOff);
                }
                everOpened = true;
                // Looked at until the answer changes (and, for none, stays so);
                // the port stays open meanwhile.
                for (;;) {
                    answers = watch.UnitAnswers();
                    if (Ending() || (present ? answers : gone(answers))) {
                        break;
                    }
                    Pause(present ? kProbeForUnitMs : kProbeForRemovalMs, true);
                }
            }
            return answers == present && !Ending();
        }
    };
    while (!Ending()) {
        obs.OnStationState(slot.slot, StationState::Waiting, "");
        if (!waitFor(true, 0)) {
            break;
        }
        everOpened = true;
        UnitRecord r = RunUnit(bench, slot);
        const bool restarted = justLoaded && r.Current();
        justLoaded = r.Loaded();
        // A preset load leaves the unit's version as it was: the unit, once
        // restarted, would answer as a new one. The next is served only once
        // this one has been gone a while; a restart is shorter.
        const bool presetReached = r.fileKind == 1 && (r.Loaded() || r.report.Touched());
        const int goneMs = presetReached ? bench.policy.stationGoneMs : 0;
        if (restarted) {
            // Most often the unit just loaded: counted as a unit of its own,
            // every load would count twice. Its row says what it may be.
            r.reason = std::string(kAnsweredCurrentAfterLoad) + " (" + r.reason + ")";
            bench.Keep(r);
            if (r.recorded.has_value() && !*r.recorded) {
                std::lock_guard lock(bench.tallyLock);
                ++bench.sofar.notRecorded;
            }
            obs.OnRestartRecorded(slot.slot, r);
        } else {
            bench.Keep(r);
            BenchSummary sofar;
            {
                std::lock_guard lock(bench.tallyLock);
                bench.Count(r);
                sofar = bench.sofar;
            }
            obs.OnDone(slot.slot, r, sofar);
        }
        if (r.signal != 0) {
            break;
        }
        takeOff = goneMs > 0 ? TakeOffFor(goneMs) : std::string();
        obs.OnStationState(slot.slot, StationState::TakeOff, takeOff);
        if (!waitFor(false, goneMs)) {
            break;
        }
    }
    obs.OnStationState(slot.slot, StationState::Stopped, "");
    return everOpened;
}

// Waits for the units' threads. A stop signal interrupts the wait of only the
// thread it happens to reach; it is passed on to every port (WakeWaitsForStop),
// so that each load sees it at once rather than when its read's time runs
// out. The first interrupt of a station is told to the observer as soon as it comes.
void JoinAll(std::vector<std::thread>& threads, const std::atomic<int>& running, Bench& bench) {
    bool passedOn = false;
    bool finishing = false;
    while (running.load() > 0) {
        if (!finishing && FinishRequested() != 0 && StopSignal() == 0) {
            finishing = true;
            bench.observer.OnFinishing(bench.loadsUnderWay.load());
        }
        if (!passedOn && StopSignal() != 0) {
            passedOn = true;
            WakeWaitsForStop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kJoinLookMs));
    }
    if (!finishing && FinishRequested() != 0 && StopSignal() == 0) {
        // Every unit had ended before the next look: acknowledged all the same.
        bench.observer.OnFinishing(0);
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// Whether the file is the one pinned: its own digest, or that of the image a
// load sends (a preset file without its header).
bool MatchesPin(const ImageSnapshot& image, const std::string& expected, std::string& actual) {
    const std::span<const std::uint8_t> bytes(image.data(), image.size());
    actual = Sha256Hex(bytes);
    const std::string want = Lower(expected);
    if (actual == want) {
        return true;
    }
    return bytes.size() > kPresetHeaderLen && Sha256Hex(bytes.subspan(kPresetHeaderLen)) == want;
}

}  // namespace

BenchSummary RunBench(const std::vector<PortChoice>& ports, const BenchPolicy& policy,
                      const ImageSnapshot& image, BenchObserver& observer,
                      const PortMaker& makePort) {
    const auto start = Clock::now();
    std::vector<UnitRecord> slots = ResolvePorts(ports);
    const bool several = slots.size() > 1 || policy.station;
    // One look at the device manager serves every port.
    const std::vector<PortDescription> described = several || policy.record != nullptr
                                                       ? DescribeComPorts(kPortsListed)
                                                       : std::vector<PortDescription>();
    for (UnitRecord& s : slots) {
        if (several || policy.record != nullptr) {
            const AdapterInfo a = AdapterOf(s.port, s.device, described);
            s.adapter = a.name;
            s.adapterSerial = a.serial;
            s.adapterChip = a.chip;
        }
        s.file = policy.file;
    }
    observer.OnStart(slots);
    Bench bench(policy, image, observer, makePort);
    bench.several = several;

    std::string actual;
    if (!policy.identify && !policy.expectSha256.empty() &&
        !MatchesPin(image, policy.expectSha256, actual)) {
        // Not the image this bench is to load: no port is opened.
        for (UnitRecord s : slots) {
            s.outcome = Outcome::FileRefused;
            s.status = static_cast<int>(LoadOutcome::FileRefused);
            s.reason = image.empty() ? "the file could not be read to check its SHA-256"
                                     : "its SHA-256 is " + actual + ", not " +
                                           Lower(policy.expectSha256) + " (--expect-sha256)";
            s.started = s.ended = WallClock::now();
            bench.Keep(s);
            bench.Count(s);
            observer.OnDone(s.slot, s, bench.sofar);
        }
    } else {
        std::vector<std::thread> threads;
        std::atomic<int> running{0};
        std::vector<char> opened(slots.size(), 1);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            running += 1;
            threads.emplace_back([&, i] {
                // A stop passed on ends this unit's waits, a question's too.
                const StopWakesThisThread wakes;
                struct Ended {
                    std::atomic<int>& count;
                    ~Ended() { count -= 1; }
                } ended{running};
                if (policy.station) {
                    opened[i] = Station(bench, slots[i]) ? 1 : 0;
                    return;
                }
                UnitRecord r = RunUnit(bench, slots[i]);
                bench.Keep(r);
                BenchSummary sofar;
                {
                    std::lock_guard lock(bench.tallyLock);
                    bench.Count(r);
                    sofar = bench.sofar;
                }
                observer.OnDone(r.slot, r, sofar);
            });
        }
        JoinAll(threads, running, bench);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (opened[i] == 0) {
                bench.sofar.neverOpened.push_back(slots[i].port);
            }
        }
    }

    BenchSummary s = std::move(bench.sofar);
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // In the order of the ports; a station's units in the order they came.
    std::stable_sort(s.units.begin(), s.units.end(),
                     [](const UnitRecord& a, const UnitRecord& b) { return a.slot < b.slot; });
    int status = 0;
    bool notOpened = !s.neverOpened.empty();
    for (const UnitRecord& u : s.units) {
        status = std::max(status, u.status);
        notOpened = notOpened || u.outcome == Outcome::PortNotOpened;
    }
    if (policy.identify && notOpened) {
        // A port that could not be opened says more about the bench than a
        // port without a unit: 3 before 4.
        status = 3;
    } else if (notOpened) {
        status = std::max(status, static_cast<int>(LoadOutcome::PortNotOpened));
    }
    if (status == 0 && s.notRecorded > 0) {
        // Loaded, but a unit's record could be stored nowhere.
        status = kNotRecorded;
    }
    s.signal = StopSignal();
    if (s.signal != 0 && !StopByOperator()) {
        status = 128 + s.signal;
    }
    s.status = status;
    for (const UnitRecord& slot : slots) {
        const bool failed = std::any_of(s.units.begin(), s.units.end(), [&](const UnitRecord& u) {
            return u.slot == slot.slot && u.Failed();
        });
        const bool neverOpened =
            std::any_of(s.neverOpened.begin(), s.neverOpened.end(),
                        [&](const PortChoice& p) { return p.name == slot.port.name; });
        if (failed || neverOpened) {
            s.failedPorts.push_back(slot.port);
        }
    }
    return s;
}

}  // namespace tolvane::fleet

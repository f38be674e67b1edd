#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fleet/BenchSession.h"
#include "platform/StopRequest.h"
#include "platform/posix/TermiosPort.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"
#include "sim/SimUnit.h"
#include "support/ImageFiles.h"

namespace tolvane::test {
namespace {

using fleet::BenchRow;
using fleet::BenchSession;
using fleet::BenchSettings;
using fleet::BenchView;
using fleet::RowTone;

fleet::PortMaker Termios() {
    return [] { return std::make_unique<TermiosPort>(); };
}

// Looks as a window's timer does until `done` holds of what it sees, or 60 s pass.
template <typename Done>
BenchView LookUntil(BenchSession& session, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    BenchView v = session.Look();
    while (!done(v) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        BenchView next = session.Look();
        next.ended = next.ended || v.ended;
        v = std::move(next);
    }
    if (!done(v)) {
        for (const BenchRow& r : v.rows) {
            ADD_FAILURE() << r.port.name << ": " << r.state << " | " << r.percent << " | "
                          << r.result;
        }
    }
    return v;
}

const BenchRow* RowNamed(const BenchView& v, const std::string& name) {
    for (const BenchRow& r : v.rows) {
        if (r.port.name == name) {
            return &r;
        }
    }
    return nullptr;
}

// Units on pseudo-terminals, each named by a link of the test's own, and an
// R15 program of version 6.
struct Units {
    explicit Units(std::vector<sim::UnitConfig> configs, double erasedShare = 0.0) {
        ProgramImage shape;
        shape.erasedShare = erasedShare;
        file = dir.Write("BRNR15M_V6.BIN", MakeProgramImage(shape));
        for (sim::UnitConfig& c : configs) {
            c.linkPath = dir.Path() + "/unit" + std::to_string(units.size());
            units.push_back(std::make_unique<sim::SimUnit>(c));
            units.back()->Start();
            fleet::PortChoice p;
            p.device = c.linkPath;
            p.name = c.linkPath;
            ports.push_back(p);
        }
    }
    TempDir dir;
    std::string file;
    std::vector<std::unique_ptr<sim::SimUnit>> units;
    std::vector<fleet::PortChoice> ports;
};

TEST(BenchSession, EachRowShowsItsUnitsOutcomeAndAQuestionWaitsOnlyForItsOwnUnit) {
    sim::UnitConfig older;  // version 5: loaded without a question
    sim::UnitConfig newer;
    newer.version = 9;  // asks before an older file goes over it
    sim::UnitConfig silent;
    silent.silent = true;
    Units u({older, newer, silent});
    BenchSession session(Termios());
    session.Name(u.ports);
    BenchSettings settings;
    settings.file = u.file;
    std::string why;
    ASSERT_TRUE(session.Start(settings, nullptr, why)) << why;
    EXPECT_FALSE(session.Start(settings, nullptr, why)) << "a second run while one is under way";

    // The question names its port; the older unit loads while it waits.
    BenchView v = LookUntil(session, [](const BenchView& x) { return x.question.has_value(); });
    ASSERT_TRUE(v.question.has_value());
    EXPECT_EQ(v.question->port, u.ports[1].name);
    v = LookUntil(session, [&](const BenchView& x) {
        const BenchRow* r = RowNamed(x, u.ports[0].name);
        return r != nullptr && r->tone == RowTone::Good;
    });
    ASSERT_TRUE(v.question.has_value()) << "still waiting while the other unit loaded";
    EXPECT_TRUE(RowNamed(v, u.ports[1].name)->asking);
    session.AnswerQuestion(v.question->id, true);

    v = LookUntil(session, [](const BenchView& x) { return x.ended; });
    session.Wait();
    ASSERT_TRUE(v.ended);
    const BenchRow* loaded = RowNamed(v, u.ports[0].name);
    const BenchRow* answered = RowNamed(v, u.ports[1].name);
    const BenchRow* quiet = RowNamed(v, u.ports[2].name);
    ASSERT_TRUE(loaded && answered && quiet);
    EXPECT_EQ(loaded->result, "loaded");
    EXPECT_EQ(loaded->percent, 100);
    EXPECT_EQ(loaded->unit, "R15, firmware 148, version R15v01 / 5") << loaded->unit;
    EXPECT_EQ(answered->result, "loaded");
    EXPECT_FALSE(answered->asking);
    EXPECT_EQ(quiet->tone, RowTone::Bad);
    EXPECT_EQ(quiet->result.rfind("failed: ", 0), 0u) << quiet->result;
    EXPECT_EQ(v.counts.loaded, 2);
    EXPECT_EQ(v.counts.failed, 1);
    EXPECT_EQ(v.counts.failedPorts, 1);
    EXPECT_FALSE(v.counts.running);
    EXPECT_TRUE(v.buttons.start && v.buttons.retry && !v.buttons.stop && !v.buttons.finish);
    EXPECT_EQ(u.units[0]->Snapshot().endFrames, 1);
    EXPECT_EQ(u.units[1]->Snapshot().endFrames, 1);

    // Retry failed takes only the silent unit's port; the counts stay those
    // the rows show (the loaded rows still say so), and with three units
    // ended, units per hour is shown with the time it is measured over.
    ASSERT_TRUE(session.RetryFailed(settings, nullptr, why)) << why;
    v = LookUntil(session, [](const BenchView& x) { return x.ended; });
    session.Wait();
    EXPECT_FALSE(RowNamed(v, u.ports[0].name)->taking);
    EXPECT_EQ(v.counts.failed, 1);
    EXPECT_EQ(v.counts.loaded, 2);
    EXPECT_EQ(
        v.countsText.rfind("Loaded: 2   Already current: 0   Failed: 1   Units per hour: ", 0), 0u)
        << v.countsText;
    EXPECT_NE(v.countsText.find(" (over "), std::string::npos) << v.countsText;
    EXPECT_EQ(u.units[0]->Snapshot().endFrames, 1) << "a loaded unit is not loaded again";
}

TEST(BenchSession, FinishStartsNoNewTryAndStopEndsALoadBetweenFrames) {
    sim::UnitConfig paced;
    paced.paceBaud = 115200;
    sim::UnitConfig silent;
    silent.silent = true;
    Units u({paced, silent}, 0.85);  // about 380 blocks sent: 5 s at 115200 bit/s
    BenchSession session(Termios());
    session.Name(u.ports);
    BenchSettings settings;
    settings.file = u.file;
    settings.retries = 20;
    std::string why;

    // Finish: the paced load ends loaded; the silent unit is not tried again.
    ASSERT_TRUE(session.Start(settings, nullptr, why)) << why;
    LookUntil(session, [&](const BenchView& x) {
        const BenchRow* r = RowNamed(x, u.ports[0].name);
        return r != nullptr && r->percent >= 10;
    });
    session.Finish();
    BenchView v = LookUntil(session, [](const BenchView& x) { return x.ended; });
    session.Wait();
    ASSERT_TRUE(v.ended);
    EXPECT_EQ(RowNamed(v, u.ports[0].name)->result, "loaded");
    EXPECT_EQ(v.counts.failed, 1);
    const fleet::BenchSummary s = session.LastSummary();
    ASSERT_EQ(s.units.size(), 2u);
    for (const fleet::UnitRecord& r : s.units) {
        EXPECT_LT(r.tries, 5) << r.port.name;
    }

    // Stop: the load ends between frames, partly written, and the port is back.
    const int framesBefore = static_cast<int>(u.units[0]->Snapshot().blockFrames.size());
    settings.retries = 0;
    ASSERT_TRUE(session.Start(settings, nullptr, why)) << why;
    LookUntil(session, [&](const BenchView& x) {
        const BenchRow* r = RowNamed(x, u.ports[0].name);
        return r != nullptr && r->percent >= 10;
    });
    session.Stop();
    v = LookUntil(session, [](const BenchView& x) { return x.ended; });
    session.Wait();
    const BenchRow* stopped = RowNamed(v, u.ports[0].name);
    EXPECT_EQ(stopped->tone, RowTone::Bad);
    EXPECT_EQ(stopped->result.rfind("stopped by the operator before block ", 0), 0u)
        << stopped->result;
    EXPECT_NE(stopped->result.find("partly written"), std::string::npos) << stopped->result;
    EXPECT_EQ(session.LastSummary().units[0].outcome, fleet::Outcome::Stopped);
    EXPECT_EQ(session.LastSummary().status, 7) << "a stopped load's status, no signal's";
    const int sent = static_cast<int>(u.units[0]->Snapshot().blockFrames.size()) - framesBefore;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 300);
    TermiosPort again;
    EXPECT_TRUE(again.Open(u.ports[0].device)) << "the port was put back";
    ClearStopRequest();
}

// The rows of a record file, oldest first.
std::vector<record::RecordRow> RowsOf(const std::string& path) {
    record::LocalStore store;
    std::vector<record::RecordRow> rows;
    std::string why;
    EXPECT_TRUE(store.OpenForReading(path, why)) << why;
    EXPECT_TRUE(store.History(
        {},
        [&](const record::RecordRow& r) {
            rows.push_back(r);
            return true;
        },
        why))
        << why;
    return rows;
}

// With a record kept and no operator named, nothing starts before the
// person at the bench was asked; the unit's row is there, under way, while
// its question waits; Stop then ends it as stopped, on the row and in the
// record, never as declined.
TEST(BenchSession, AUnitWhoseQuestionWaitsAtStopIsRecordedAsStopped) {
    sim::UnitConfig newer;
    newer.version = 9;  // asks before an older file goes over it
    Units u({newer});
    const std::string path = u.dir.Path() + "/record.sqlite";
    unsetenv("TOLVANE_OPERATOR");
    record::Recorder recorder;
    std::string why;
    ASSERT_TRUE(recorder.Open(path, "", record::ThisRun("tolvane-bench"), why)) << why;
    BenchSession session(Termios());
    session.Name(u.ports);
    session.KeepRecord(true, "");
    BenchSettings settings;
    settings.file = u.file;

    ASSERT_TRUE(session.OperatorQuestionWaits());
    EXPECT_FALSE(session.Start(settings, &recorder, why));
    EXPECT_EQ(why, "the operator's name has not been asked yet");
    recorder.SetOperator(session.AnswerOperator("  Mia Tarn "));
    EXPECT_FALSE(session.OperatorQuestionWaits());
    EXPECT_EQ(session.OperatorName(), "Mia Tarn");
    ASSERT_TRUE(session.Start(settings, &recorder, why)) << why;

    BenchView v = LookUntil(session, [](const BenchView& x) { return x.question.has_value(); });
    ASSERT_TRUE(v.question.has_value());
    std::vector<record::RecordRow> rows = RowsOf(path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "under_way");
    EXPECT_FALSE(rows[0].endedAt.has_value());

    session.Stop();
    v = LookUntil(session, [](const BenchView& x) { return x.ended; });
    session.Wait();
    ClearStopRequest();
    const BenchRow* row = RowNamed(v, u.ports[0].name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->result, "stopped by the operator");
    EXPECT_EQ(session.LastSummary().units.at(0).outcome, fleet::Outcome::Stopped);
    EXPECT_EQ(session.LastSummary().status, 1) << "nothing was written: nothing attempted";
    EXPECT_TRUE(u.units[0]->Snapshot().startFrames.empty());
    rows = RowsOf(path);
    ASSERT_EQ(rows.size(), 1u) << "the row begun is completed, not written twice";
    EXPECT_EQ(rows[0].outcome, "stopped");
    EXPECT_EQ(rows[0].reason.value_or(""), "stopped by the operator");
    EXPECT_TRUE(rows[0].endedAt.has_value());
    EXPECT_EQ(rows[0].operatorName.value_or(""), "Mia Tarn");
    recorder.Finish();
}

// A stop that comes while a block's reply is awaited ends the load as
// stopped at that block, whatever ended the wait: never as a block the unit
// left unanswered or a line that was lost. The operator's Stop says so in
// its own words with a stopped load's status; a signal from outside stays a
// signal, with 128 + its number.
TEST(BenchSession, AStopDuringAWaitForAReplyEndsTheLoadAsStoppedAtThatBlock) {
    struct Case {
        const char* name;
        bool operatorStop;
        const char* result;  // the row's result begins so
        int status;
    };
    const Case cases[] = {
        {"operator", true, "stopped by the operator before block 5; partly written", 7},
        {"signal", false, "failed: stopped (signal 15, ", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UnitConfig quiet;
        quiet.silentTries[5] = {1, 2, 3, 4};  // block 5's reply never comes
        Units u({quiet});
        BenchSession session(Termios());
        session.Name(u.ports);
        BenchSettings settings;
        settings.file = u.file;
        std::string why;
        ASSERT_TRUE(session.Start(settings, nullptr, why)) << why;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (u.units[0]->Snapshot().blockFrames.size() < 6 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(u.units[0]->Snapshot().blockFrames.size(), 6u) << "block 5 is awaited";
        if (c.operatorStop) {
            session.Stop();
        } else {
            kill(getpid(), SIGTERM);
        }
        BenchView v = LookUntil(session, [](const BenchView& x) { return x.ended; });
        session.Wait();
        ClearStopRequest();
        const fleet::BenchSummary s = session.LastSummary();
        ASSERT_EQ(s.units.size(), 1u);
        const fleet::UnitRecord& unit = s.units[0];
        EXPECT_EQ(unit.outcome, fleet::Outcome::Stopped);
        EXPECT_EQ(unit.report.fault, FrameFault::Stopped);
        EXPECT_EQ(unit.report.failedBlock, 5);
        EXPECT_EQ(RowNamed(v, u.ports[0].name)->result.rfind(c.result, 0), 0u)
            << RowNamed(v, u.ports[0].name)->result;
        EXPECT_NE(unit.reason.find("stopped"), std::string::npos) << unit.reason;
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(unit.status, c.status);
        EXPECT_EQ(u.units[0]->Snapshot().blockFrames.size(), 6u) << "nothing sent after the stop";
    }
}

// What every window draws of a row and below the rows, made once.
TEST(BenchSession, RowTextsAndTheCountsLineAreMadeOnceForEveryWindow) {
    BenchRow r;
    r.port.name = "COM3";
    r.adapter = "FTDI FT232R AB12";
    r.device = "/dev/ttyUSB0";
    r.advice = "set the latency timer to 1 ms";
    r.unit = "R15, firmware 148, version R15v01 / 5";
    r.state = "Writing Block 9 of 120";
    r.percent = 7;
    r.taking = true;
    r.seconds = 3725.4;
    fleet::BenchRowTexts t = fleet::RowTextsOf(r);
    const std::array<std::string, 6> cells = {"COM3 - FTDI FT232R AB12",
                                              "R15, firmware 148, version R15v01 / 5",
                                              "Writing Block 9 of 120",
                                              "7%",
                                              "",
                                              "1:02:05"};
    for (std::size_t c = 0; c < cells.size(); ++c) {
        EXPECT_EQ(t.cells[c], cells[c]) << "column " << c;
    }
    EXPECT_EQ(t.tips[0], "/dev/ttyUSB0\nset the latency timer to 1 ms");

    r.present = false;
    r.adapter.clear();
    r.state = "port not open; retrying";
    r.hint = "Permission denied";
    r.percent = -1;
    r.taking = false;
    r.result = "failed: the port could not be opened; not recorded";
    r.notRecorded = true;
    r.recordProblem = "disk full";
    r.seconds = 65;
    t = fleet::RowTextsOf(r);
    EXPECT_EQ(t.cells[0], "COM3 (not present)");
    EXPECT_EQ(t.cells[2], "port not open; retrying (Permission denied)");
    EXPECT_EQ(t.cells[3], "");
    EXPECT_EQ(t.cells[5], "1:05");
    EXPECT_EQ(t.tips[2], "Permission denied");
    EXPECT_EQ(t.tips[4], "disk full");

    struct Case {
        int loaded, current, failed;
        double perHour, overS, elapsedS;
        bool stopping;
        const char* text;
    };
    const Case counts[] = {
        {1, 0, 1, 0, 0, 1.2, false,
         "Loaded: 1   Already current: 0   Failed: 1   Elapsed: 0:00:01"},
        {90, 4, 2, 411.6, 840, 845, false,
         "Loaded: 90   Already current: 4   Failed: 2   Units per hour: 412 (over 14 min)   "
         "Elapsed: 0:14:05"},
        {3, 0, 0, 360, 30, 40, true,
         "Loaded: 3   Already current: 0   Failed: 0   Units per hour: 360 (over 30 s)   "
         "Elapsed: 0:00:40   Stopping between frames"},
        {500, 0, 0, 400, 4500, 4600, false,
         "Loaded: 500   Already current: 0   Failed: 0   Units per hour: 400 (over 1 h 15 min)   "
         "Elapsed: 1:16:40"},
    };
    for (const Case& c : counts) {
        fleet::BenchCounts k;
        k.loaded = c.loaded;
        k.current = c.current;
        k.failed = c.failed;
        k.unitsPerHour = c.perHour;
        k.rateOverS = c.overS;
        k.elapsedS = c.elapsedS;
        k.running = c.stopping;
        k.stopping = c.stopping;
        EXPECT_EQ(fleet::CountsText(k), c.text);
    }
}

TEST(BenchSession, APortComesAndGoesWithItsDevice) {
    Units u({sim::UnitConfig{}});
    const std::string link = u.dir.Path() + "/com7";
    setenv("TOLVANE_COM7", link.c_str(), 1);
    BenchSession session(Termios());
    session.Rescan();
    EXPECT_EQ(RowNamed(session.Look(), "COM7"), nullptr);

    ASSERT_EQ(symlink(u.units[0]->DevicePath().c_str(), link.c_str()), 0);
    session.Rescan();
    BenchView v = session.Look();
    ASSERT_NE(RowNamed(v, "COM7"), nullptr);
    EXPECT_TRUE(v.rowsChanged);
    EXPECT_TRUE(RowNamed(v, "COM7")->chosen);

    unlink(link.c_str());
    session.Rescan();
    v = session.Look();
    EXPECT_EQ(RowNamed(v, "COM7"), nullptr);
    EXPECT_TRUE(v.rowsChanged);

    // The same without a call: the watching thread looks when told to.
    session.WatchPorts(60000);
    ASSERT_EQ(symlink(u.units[0]->DevicePath().c_str(), link.c_str()), 0);
    session.RescanSoon();
    v = LookUntil(session, [](const BenchView& x) { return RowNamed(x, "COM7") != nullptr; });
    EXPECT_NE(RowNamed(v, "COM7"), nullptr);
    unlink(link.c_str());
    unsetenv("TOLVANE_COM7");
}

}  // namespace
}  // namespace tolvane::test

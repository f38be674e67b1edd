#include <gtest/gtest.h>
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
    EXPECT_EQ(u.units[0]->Snapshot().endFrames, 1);
    EXPECT_EQ(u.units[1]->Snapshot().endFrames, 1);

    // Retry failed takes only the silent unit's port.
    ASSERT_TRUE(session.RetryFailed(settings, nullptr, why)) << why;
    v = LookUntil(session, [](const BenchView& x) { return x.ended; });
    session.Wait();
    EXPECT_FALSE(RowNamed(v, u.ports[0].name)->taking);
    EXPECT_EQ(v.counts.failed, 1);
    EXPECT_EQ(v.counts.loaded, 0);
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
    EXPECT_NE(stopped->result.find("partly written"), std::string::npos) << stopped->result;
    EXPECT_EQ(session.LastSummary().units[0].outcome, fleet::Outcome::Stopped);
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
    EXPECT_EQ(row->result.rfind("failed: stopped", 0), 0u) << row->result;
    EXPECT_EQ(session.LastSummary().units.at(0).outcome, fleet::Outcome::Stopped);
    EXPECT_TRUE(u.units[0]->Snapshot().startFrames.empty());
    rows = RowsOf(path);
    ASSERT_EQ(rows.size(), 1u) << "the row begun is completed, not written twice";
    EXPECT_EQ(rows[0].outcome, "stopped");
    EXPECT_TRUE(rows[0].endedAt.has_value());
    EXPECT_EQ(rows[0].operatorName.value_or(""), "Mia Tarn");
    recorder.Finish();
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

// The record's page's views and --history's filters over the same small
// record of several stations, ports and days, in the station's SQLite file
// and in a line's PostgreSQL database (a server of the test's own): each
// answer as expected, and the same from both stores.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/RecordReader.h"
#include "support/ImageFiles.h"
#include "support/PgServer.h"

namespace tolvane {
namespace {

using record::HistoryFilter;
using record::Period;
using record::RecordReader;
using record::RecordRow;

const std::string kShaA(64, 'a');
const std::string kShaB = "bbbbbbbb" + std::string(56, '1');

// A week (2026-12-07 to 2026-12-13, UTC) and a row on each side of it. On
// station "east <1>" COM1 wears: 3 of its 5 units failed; the same port name
// on "west" is another port.
std::vector<RecordRow> SmallRecord() {
    struct Shape {
        const char* station;  // nullptr: NULL
        const char* port;
        const char* startedAt;
        const char* outcome;
        const char* reason;
        const std::string* sha;
        const char* file;
    };
    const Shape shapes[] = {
        {"east <1>", "COM1", "2026-12-13T09:00:00.000Z", "loaded", nullptr, &kShaA, "R15 <v6>.BIN"},
        {"east <1>", "COM1", "2026-12-13T09:10:00.000Z", "load_failed", "no answer to block 3",
         &kShaA, "R15 <v6>.BIN"},
        {"east <1>", "COM1", "2026-12-13T09:20:00.000Z", "load_failed", "no answer to block 3",
         &kShaA, "R15 <v6>.BIN"},
        {"east <1>", "COM1", "2026-12-12T14:00:00.000Z", "loaded", nullptr, &kShaA, "R15 <v6>.BIN"},
        {"east <1>", "COM1", "2026-12-12T14:30:00.000Z", "load_failed", nullptr, &kShaA,
         "R15 <v6>.BIN"},
        {"east <1>", "COM2", "2026-12-13T09:40:00.000Z", "loaded", nullptr, &kShaA, "R15 <v6>.BIN"},
        {"east <1>", "COM2", "2026-12-13T10:05:00.000Z", "unit_refused", "wrong model", nullptr,
         nullptr},
        {"east <1>", "COM2", "2026-12-11T08:00:00.000Z", "loaded", nullptr, &kShaA, "R15 <v6>.BIN"},
        {"east <1>", "COM2", "2026-12-11T08:30:00.000Z", "loaded", nullptr, &kShaA, "R15 <v6>.BIN"},
        {"east <1>", "COM2", "2026-12-01T08:00:00.000Z", "load_failed", "before the week", &kShaA,
         "R15 <v6>.BIN"},
        {"east <1>", "COM1", "2026-12-14T00:00:00.000Z", "loaded", nullptr, &kShaA,
         "after the week"},
        {"west", "COM1", "2026-12-13T09:15:00.000Z", "loaded", nullptr, &kShaB, "R15_v5.BIN"},
        {"west", "COM1", "2026-12-13T11:00:00.000Z", "under_way", nullptr, &kShaB, "R15_v5.BIN"},
        {"west", "COM1", "2026-12-10T07:00:00.000Z", "load_failed", "no answer to block 3", &kShaB,
         "R15_v5.BIN"},
        {nullptr, nullptr, "2026-12-10T07:30:00.000Z", "loaded", nullptr, &kShaA, "R15_v6.BIN"},
        {"north", "COM9", "2026-11-30T12:00:00.000Z", "loaded", nullptr, &kShaA, "R15_v6.BIN"},
    };
    std::vector<RecordRow> rows;
    for (const Shape& s : shapes) {
        RecordRow r;
        r.runId = std::string("run-") + (s.station != nullptr ? s.station : "none");
        r.rowNumber = static_cast<std::int64_t>(rows.size()) + 1;
        r.startedAt = s.startedAt;
        if (std::string(s.outcome) != "under_way") {
            r.endedAt = s.startedAt;
        }
        if (s.station != nullptr) {
            r.station = s.station;
            r.port = s.port;
        }
        r.outcome = s.outcome;
        if (s.reason != nullptr) {
            r.reason = s.reason;
        }
        if (s.sha != nullptr) {
            r.fileSha256 = *s.sha;
            r.fileName = s.file;
        }
        r.tries = 1;
        rows.push_back(r);
    }
    return rows;
}

const Period kWeek{"2026-12-07T00:00:00.000Z", "2026-12-14T00:00:00.000Z"};
const Period kToday{"2026-12-13T00:00:00.000Z", "2026-12-14T00:00:00.000Z"};

// Every view of the week, and the rows of some filters, as one text.
std::string Views(RecordReader& store) {
    std::ostringstream out;
    std::string why;
    std::vector<record::StationSeen> stations;
    EXPECT_TRUE(store.Stations(kToday, stations, why)) << why;
    for (const auto& s : stations) {
        out << "station [" << s.station << "] " << s.lastSeen << " " << s.unitsToday << "/"
            << s.failedToday << "\n";
    }
    std::vector<record::PortFailures> ports;
    EXPECT_TRUE(store.PortRates(kWeek, ports, why)) << why;
    for (const auto& p : ports) {
        out << "port [" << p.station << "] [" << p.port << "] " << p.failed << "/" << p.ended
            << "\n";
    }
    std::vector<record::HourUnits> hours;
    EXPECT_TRUE(store.UnitsPerHour(kWeek, hours, why)) << why;
    for (const auto& h : hours) {
        out << "hour " << h.hour << " " << h.units << "/" << h.failed << "\n";
    }
    std::vector<record::ReasonCount> reasons;
    EXPECT_TRUE(store.FailureReasons(kWeek, reasons, why)) << why;
    for (const auto& r : reasons) {
        out << "reason " << r.outcome << " [" << r.reason << "] " << r.units << "\n";
    }
    std::vector<record::ImageUnits> images;
    EXPECT_TRUE(store.Images(kWeek, images, why)) << why;
    for (const auto& i : images) {
        out << "image " << i.sha256.substr(0, 8) << " [" << i.fileName << "] " << i.units << "\n";
    }
    return out.str();
}

// The keys of the rows of each filter, one line per filter.
std::string Filtered(RecordReader& store) {
    HistoryFilter portWeek;
    portWeek.port = "COM1";
    portWeek.since = kWeek.since;
    portWeek.until = kWeek.until;
    HistoryFilter failed;
    failed.outcome = "load_failed";
    HistoryFilter file;
    file.sha256 = "bbbbbbbb";
    HistoryFilter newest;
    newest.limit = 3;
    HistoryFilter morning;
    morning.since = "2026-12-13T00:00:00.000Z";
    morning.until = "2026-12-13T10:00:00.000Z";
    std::ostringstream out;
    for (const HistoryFilter& f : {portWeek, failed, file, newest, morning}) {
        std::string why;
        EXPECT_TRUE(store.History(
            f,
            [&](const RecordRow& r) {
                out << r.rowNumber << " ";
                return true;
            },
            why))
            << why;
        out << "\n";
    }
    return out.str();
}

const char* const kExpectedViews =
    "station [] 2026-12-10T07:30:00.000Z 0/0\n"
    "station [east <1>] 2026-12-14T00:00:00.000Z 5/3\n"
    "station [north] 2026-11-30T12:00:00.000Z 0/0\n"
    "station [west] 2026-12-13T11:00:00.000Z 2/0\n"
    "port [east <1>] [COM1] 3/5\n"
    "port [west] [COM1] 1/2\n"
    "port [east <1>] [COM2] 1/4\n"
    "port [] [] 0/1\n"
    "hour 2026-12-10T07 2/1\n"
    "hour 2026-12-11T08 2/0\n"
    "hour 2026-12-12T14 2/1\n"
    "hour 2026-12-13T09 5/2\n"
    "hour 2026-12-13T10 1/1\n"
    "hour 2026-12-13T11 1/0\n"
    "reason load_failed [no answer to block 3] 3\n"
    "reason load_failed [] 1\n"
    "reason unit_refused [wrong model] 1\n"
    "image aaaaaaaa [R15 <v6>.BIN] 6\n"
    "image bbbbbbbb [R15_v5.BIN] 1\n";

const char* const kExpectedFiltered =
    "14 4 5 1 2 12 3 13 \n"
    "10 14 5 2 3 \n"
    "14 12 13 \n"
    "7 13 11 \n"
    "1 2 12 3 6 \n";

// A worn port ranks first; a port of the same name on another station is
// another port; the week's edges hold (a row at its end is the next week's);
// a unit under way has not ended; only loaded units count for an image,
// which is named as its latest row of the week names it.
TEST(RecordViews, TheStationsFileAndTheLinesDatabaseGiveTheSameAnswers) {
    test::TempDir dir;
    record::LocalStore local;
    std::string why;
    ASSERT_TRUE(local.Open(dir.Path() + "/record.sqlite", why)) << why;
    for (const RecordRow& r : SmallRecord()) {
        ASSERT_TRUE(local.Append(r, why)) << why;
    }
    EXPECT_EQ(Views(local), kExpectedViews);
    EXPECT_EQ(Filtered(local), kExpectedFiltered);

    test::PgServer server;
    ASSERT_TRUE(server.Start(why)) << why;
    record::LineStore line;
    ASSERT_TRUE(line.Connect(server.Uri(), 2, 5000, why)) << why;
    std::vector<record::LineStore::Refusal> refused;
    ASSERT_TRUE(line.Insert(SmallRecord(), refused, why)) << why;
    ASSERT_TRUE(refused.empty());
    EXPECT_EQ(Views(line), kExpectedViews);
    EXPECT_EQ(Filtered(line), kExpectedFiltered);
}

// A port with one failed unit of one does not outrank a worn one: ports rank
// by the low end of their rate's interval, so few units rank by little.
TEST(RecordViews, PortsRankByHowSurelyTheyFailNotByOneUnitsLuck) {
    std::vector<record::PortFailures> ports = {
        {"a", "COM1", 1, 1}, {"b", "COM5", 446, 121}, {"a", "COM2", 445, 32},
        {"c", "COM3", 1, 0}, {"b", "COM6", 20, 2},    {"c", "COM4", 0, 0},
    };
    record::RankPorts(ports);
    std::vector<std::string> order;
    for (const record::PortFailures& p : ports) {
        order.push_back(p.station + " " + p.port);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b COM5", "a COM1", "a COM2", "b COM6", "c COM3",
                                               "c COM4"}));
}

// A view that fails says why and gives nothing: never a part for the whole.
TEST(RecordViews, AStoreThatCannotBeReadGivesItsReasonAndNoAnswer) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/record.sqlite";
    {
        record::LocalStore made;
        std::string why;
        ASSERT_TRUE(made.Open(path, why)) << why;
        ASSERT_TRUE(made.Append(SmallRecord().front(), why)) << why;
    }
    std::string why;
    std::unique_ptr<RecordReader> reader = record::OpenRecordForReading(path, 1000, why);
    ASSERT_NE(reader, nullptr) << why;
    std::vector<record::PortFailures> ports;
    EXPECT_TRUE(reader->PortRates(kWeek, ports, why)) << why;
    EXPECT_EQ(ports.size(), 1u);

    EXPECT_EQ(record::OpenRecordForReading(dir.Path() + "/none.sqlite", 1000, why), nullptr);
    EXPECT_NE(why.find("none.sqlite"), std::string::npos) << why;
    test::PgServer server;
    EXPECT_EQ(record::OpenRecordForReading(server.Uri(), 1000, why), nullptr)
        << "a server that was never started";
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
}

}  // namespace
}  // namespace tolvane

// What both stores' readings share: the views' orders, opening a target for
// reading, and the rows as CSV.
#include "record/RecordReader.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "fleet/TextOut.h"
#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"

namespace tolvane::record {

// The three outcomes that count as success, each quoted and comma-separated so the stores can
// place the string inside an SQL list; an ended row with any other outcome counts as failed.
const char* const kSucceededSql = "'loaded', 'already_current', 'identified'";

void SortStations(std::vector<StationSeen>& stations) {
    // Byte order of the station text, so a row without a station, read as "", comes first.
    std::sort(stations.begin(), stations.end(),
              [](const StationSeen& a, const StationSeen& b) { return a.station < b.station; });
}

void RankPorts(std::vector<PortFailures>& ports) {
    std::sort(ports.begin(), ports.end(), [](const PortFailures& a, const PortFailures& b) {
        const double left = a.RankedRate();
        const double right = b.RankedRate();
        // Worst first: the higher lower bound wins outright, and the keys below only break exact
        // ties.
        if (left != right) {
            return left > right;
        }
        // Swapping a and b in the first slot makes failures descending, while station and port
        // stay ascending; with equal rates, 5 failures rank above 3.
        return std::tie(b.failed, a.station, a.port) < std::tie(a.failed, b.station, b.port);
    });
}

double PortFailures::RankedRate() const {
    // A port with no ended unit has no rate, and returning 0 avoids dividing by zero.
    if (ended <= 0) {
        return 0.0;
    }
    // The lower end of the rate's 99 % interval (Wilson's score interval):
    // one failure in one unit says less than 120 in 450.
    constexpr double z = 2.575829;
    const double n = static_cast<double>(ended);
    const double p = Rate();
    const double spread = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n));
    // With 1 failed of 1 ended, p=1 and the spread (about 3.318) cancels the numerator, giving
    // about 0; with 120 of 450, p≈0.267 gives about 0.217, so the worn port ranks first.
    return (p + z * z / (2 * n) - spread) / (1 + z * z / n);
}

void SortReasons(std::vector<ReasonCount>& reasons) {
    std::sort(reasons.begin(), reasons.end(), [](const ReasonCount& a, const ReasonCount& b) {
        // Most units first, then outcome and reason ascending.
        return std::tie(b.units, a.outcome, a.reason) < std::tie(a.units, b.outcome, b.reason);
    });
}

void SortImages(std::vector<ImageUnits>& images) {
    std::sort(images.begin(), images.end(), [](const ImageUnits& a, const ImageUnits& b) {
        // Most units first, then digest, then file name ascending.
        return std::tie(b.units, a.sha256, a.fileName) < std::tie(a.units, b.sha256, b.fileName);
    });
}

std::unique_ptr<RecordReader> OpenRecordForReading(const std::string& target,
                                                   int statementTimeoutMs, std::string& why) {
    if (IsLineTarget(target)) {
        // A malformed address is refused before any connection is tried.
        if (!LineStore::CheckUri(target, why)) {
            return nullptr;
        }
        auto line = std::make_unique<LineStore>();
        constexpr int kConnectTimeoutS = 5;
        if (!line->Connect(target, kConnectTimeoutS, statementTimeoutMs, why)) {
            return nullptr;
        }
        return line;
    }
    auto local = std::make_unique<LocalStore>();
    if (!local->OpenForReading(target, why)) {
        return nullptr;
    }
    return local;
}

std::string CsvHead() {
    std::string line;
    for (const Column& c : kColumns) {
        // An empty line marks the first column; this works because no name in kColumns is empty.
        line += line.empty() ? "" : ",";
        line += c.name;
    }
    return line + "\r\n";
}

std::string CsvLine(const RecordRow& r) {
    std::string line;
    for (const Column& c : kColumns) {
        // Comparing against the array's start finds the first column without a counter.
        if (&c != kColumns) {
            line += ',';
        }
        // Only Text columns are passed as text, so times, integers and reals go out as CellText
        // formats them.
        line += fleet::CsvCell(CellText(r, c), c.kind == ColumnKind::Text);
    }
    return line + "\r\n";
}

}  // namespace tolvane::record

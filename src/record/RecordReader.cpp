// What both stores' readings share: the views' orders, opening a target for
// reading, and the rows as CSV.
#include "record/RecordReader.h"

#include <algorithm>
#include <tuple>

#include "fleet/TextOut.h"
#include "record/LineStore.h"
#include "record/LocalStore.h"
#include "record/Recorder.h"

namespace tolvane::record {

const char* const kSucceededSql = "'loaded', 'already_current', 'identified'";

void SortStations(std::vector<StationSeen>& stations) {
    std::sort(stations.begin(), stations.end(),
              [](const StationSeen& a, const StationSeen& b) { return a.station < b.station; });
}

void RankPorts(std::vector<PortFailures>& ports) {
    std::sort(ports.begin(), ports.end(), [](const PortFailures& a, const PortFailures& b) {
        // failed / ended compared without division, so that equal rates are
        // equal (counts of a record stay far below 2^31 each).
        const std::int64_t left = a.failed * std::max<std::int64_t>(b.ended, 1);
        const std::int64_t right = b.failed * std::max<std::int64_t>(a.ended, 1);
        if (left != right) {
            return left > right;
        }
        return std::tie(b.failed, a.station, a.port) < std::tie(a.failed, b.station, b.port);
    });
}

void SortReasons(std::vector<ReasonCount>& reasons) {
    std::sort(reasons.begin(), reasons.end(), [](const ReasonCount& a, const ReasonCount& b) {
        return std::tie(b.units, a.outcome, a.reason) < std::tie(a.units, b.outcome, b.reason);
    });
}

void SortImages(std::vector<ImageUnits>& images) {
    std::sort(images.begin(), images.end(), [](const ImageUnits& a, const ImageUnits& b) {
        return std::tie(b.units, a.sha256, a.fileName) < std::tie(a.units, b.sha256, b.fileName);
    });
}

std::unique_ptr<RecordReader> OpenRecordForReading(const std::string& target,
                                                   int statementTimeoutMs, std::string& why) {
    if (IsLineTarget(target)) {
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
        line += line.empty() ? "" : ",";
        line += c.name;
    }
    return line + "\r\n";
}

std::string CsvLine(const RecordRow& r) {
    std::string line;
    for (const Column& c : kColumns) {
        if (&c != kColumns) {
            line += ',';
        }
        line += fleet::CsvCell(CellText(r, c), c.kind == ColumnKind::Text);
    }
    return line + "\r\n";
}

}  // namespace tolvane::record

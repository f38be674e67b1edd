// The bench window's table model: the session's rows and their texts as Qt
// cells (display, accessible text and description, tooltip, the port's box,
// the result's colour, the progress for the delegate).

#include "ui/qt/BenchModel.h"

#include <QApplication>
#include <QBrush>
#include <algorithm>

#include "res/BenchTexts.h"
#include "ui/qt/BenchWindow.h"
#include "ui/qt/QtSupport.h"

namespace tolvane {

using fleet::BenchRow;
using qtui::ToQ;

namespace {

// Columns outside 0 to kBenchColumnCount-1 give an empty string instead of reading past the end of
// the row's cells; Tip keeps the same rule for tooltips.
QString Text(const BenchRow& r, int column) {
    return column >= 0 && column < res::kBenchColumnCount
               ? ToQ(r.texts.cells[static_cast<std::size_t>(column)])
               : QString();
}

QString Tip(const BenchRow& r, int column) {
    return column >= 0 && column < res::kBenchColumnCount
               ? ToQ(r.texts.tips[static_cast<std::size_t>(column)])
               : QString();
}

}  // namespace

// A flat table: any valid parent has no children, as Qt expects of a table model.
int BenchModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BenchModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : res::kBenchColumnCount;
}

QVariant BenchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= res::kBenchColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromUtf8(res::kBenchColumns[section].heading);
    }
    if (role == Qt::AccessibleDescriptionRole) {
        return qtui::BenchCellDescription(section);
    }
    return {};
}

// Only the port column can be ticked, and no cell is editable, so setData's check state is the
// only change a person can make.
Qt::ItemFlags BenchModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == res::kColPort) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

QVariant BenchModel::data(const QModelIndex& index, int role) const {
    // A row past the end, for example from an index taken before Rearrange removed rows, gives an
    // empty value instead of reading outside m_rows.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const BenchRow& r = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return Text(r, column);
        case Qt::AccessibleDescriptionRole:
            return qtui::BenchCellDescription(column);
        case Qt::ToolTipRole:
            return Tip(r, column);
        case Qt::CheckStateRole:
            return column == res::kColPort ? QVariant(r.chosen ? Qt::Checked : Qt::Unchecked)
                                           : QVariant();
        // Plain and Busy results keep the view's own text colour; other tones take a colour from
        // the current palette, so Recolour only has to ask for the column again.
        case Qt::ForegroundRole:
            if (column == res::kColResult && r.tone != fleet::RowTone::Plain &&
                r.tone != fleet::RowTone::Busy) {
                return QBrush(qtui::ToneColour(r.tone, QApplication::palette()));
            }
            return {};
        // The percent is only given in the progress column, where BenchProgressDelegate reads it.
        case kBenchPercentRole:
            return column == res::kColProgress ? QVariant(r.percent) : QVariant();
        default:
            return {};
    }
}

// Accepts nothing but a check state on the port column; Choose emits dataChanged itself, so
// returning true needs no further signal.
bool BenchModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != res::kColPort ||
        index.row() >= rowCount()) {
        return false;
    }
    Choose(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

// The shown row changes at once and the session is told by the row's id, not its position, since
// positions shift when ports come and go.
void BenchModel::Choose(int row, bool chosen) {
    BenchRow& r = m_rows[static_cast<std::size_t>(row)];
    r.chosen = chosen;
    m_session.Choose(r.id, chosen);
    const QModelIndex cell = index(row, res::kColPort);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

// Rearrange runs first so that m_rows has the same ids in the same order as view.rows; only then
// do the indices in view.changed point at the same row in both.
void BenchModel::Take(const fleet::BenchView& view) {
    if (view.rowsChanged) {
        Rearrange(view.rows);
    }
    for (const int i : view.changed) {
        // An index outside either vector is skipped instead of read.
        if (i < 0 || i >= rowCount() || static_cast<std::size_t>(i) >= view.rows.size()) {
            continue;
        }
        BenchRow& shown = m_rows[static_cast<std::size_t>(i)];
        const BenchRow& now = view.rows[static_cast<std::size_t>(i)];
        // Only the cells whose text, tip, box or colour changed are drawn again.
        int first = -1;
        int last = -1;
        for (int c = 0; c < res::kBenchColumnCount; ++c) {
            if (Text(shown, c) != Text(now, c) || Tip(shown, c) != Tip(now, c) ||
                (c == res::kColPort && shown.chosen != now.chosen) ||
                (c == res::kColResult && shown.tone != now.tone) ||
                (c == res::kColProgress && shown.percent != now.percent)) {
                first = first < 0 ? c : first;
                last = c;
            }
        }
        // The whole row is copied after the comparison, so fields that no cell shows stay current
        // too.
        shown = now;
        if (first >= 0) {
            emit dataChanged(index(i, first), index(i, last));
        }
    }
}

// Only the foreground role of the result column is sent again; an empty model is skipped because
// rowCount() - 1 would be -1.
void BenchModel::Recolour() {
    if (!m_rows.empty()) {
        emit dataChanged(index(0, res::kColResult), index(rowCount() - 1, res::kColResult),
                         {Qt::ForegroundRole});
    }
}

// Rows that stay keep their old contents here; their new texts reach them through Take's changed
// list, while inserted rows arrive whole. Example: shown A,C and new A,B,C: at i = 1, C is not B
// and B is not shown, so B is inserted at 1 and i = 2 then matches C.
void BenchModel::Rearrange(const std::vector<BenchRow>& rows) {
    const auto has = [](const std::vector<BenchRow>& in, int id) {
        return std::any_of(in.begin(), in.end(), [id](const BenchRow& r) { return r.id == id; });
    };
    // Removal runs from the end so that the positions of rows not yet visited do not shift: shown
    // A,B,C with new A,C removes only B.
    for (int i = rowCount() - 1; i >= 0; --i) {
        if (!has(rows, m_rows[static_cast<std::size_t>(i)].id)) {
            beginRemoveRows({}, i, i);
            m_rows.erase(m_rows.begin() + i);
            endRemoveRows();
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < m_rows.size() && m_rows[i].id == rows[i].id) {
            continue;
        }
        // An id already shown but at another place, as with shown A,B and new B,A, can't be met by
        // inserting; the model is reset to the new rows instead.
        if (has(m_rows, rows[i].id)) {
            // The order itself changed: drawn anew as a whole.
            beginResetModel();
            m_rows = rows;
            endResetModel();
            return;
        }
        const int at = static_cast<int>(i);
        beginInsertRows({}, at, at);
        m_rows.insert(m_rows.begin() + at, rows[i]);
        endInsertRows();
    }
}

}  // namespace tolvane

#pragma once

// The bench window's rows as a Qt table model: one row per port, each cell
// the words the session made for it (fleet::BenchRowTexts), its tooltip, the
// port's box and the result's colour. It draws what a look at the session
// gave and hands a ticked box back; it makes no text of its own.

#include <QAbstractTableModel>
#include <vector>

#include "fleet/BenchSession.h"

namespace tolvane {

// A cell's share done, for the progress delegate; -1 without a load.
inline constexpr int kBenchPercentRole = Qt::UserRole + 1;

class BenchModel final : public QAbstractTableModel {
  public:
    BenchModel(fleet::BenchSession& session, QObject* parent)
        : QAbstractTableModel(parent), m_session(session) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Takes a row in or out of the next start, in the session too.
    void Choose(int row, bool chosen);
    // Takes a look's rows: rows that went are removed and rows that came
    // are inserted where they stand; only the rows named changed are drawn.
    void Take(const fleet::BenchView& view);
    const fleet::BenchRow& Row(int i) const { return m_rows[static_cast<std::size_t>(i)]; }
    const std::vector<fleet::BenchRow>& Rows() const { return m_rows; }
    // Colours follow the palette: every result drawn again.
    void Recolour();

  private:
    void Rearrange(const std::vector<fleet::BenchRow>& rows);

    fleet::BenchSession& m_session;
    std::vector<fleet::BenchRow> m_rows;
};

}  // namespace tolvane

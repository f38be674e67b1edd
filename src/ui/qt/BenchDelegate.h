#pragma once

// How the bench window's progress cells are drawn: a bar by the style, with
// the cell's own words (the session's) on it.

#include <QStyledItemDelegate>

namespace tolvane {

class BenchProgressDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace tolvane

// The controls of a dialog made from its template, in Qt.
#pragma once

#include <QRect>
#include <QString>
#include <functional>

#include "res/DialogTemplates.h"

class QWidget;

// The controls of a dialog made from its template: one adapter per kind of
// control, the one place where a template becomes Qt widgets.
namespace tolvane::qtui {

// Where a control is made and whom it tells of a click or a new selection.
struct ControlSite {
    QWidget* parent;
    QRect rect;      // the template's rectangle in pixels
    int lineHeight;  // of the dialog font
    std::function<void(int notification)> notify;
};

// How one kind of control is made from its template, and how its text is set
// and read. A kind without a text of its own ignores the one it is given.
class ControlKindAdapter {
  public:
    virtual ~ControlKindAdapter() = default;
    // The control, placed, in `site.parent`.
    virtual QWidget* Create(const res::ControlTemplate& tpl, const ControlSite& site) const = 0;
    virtual void SetText(const res::ControlTemplate& tpl, QWidget* control,
                         const QString& text) const;
    virtual QString Text(const res::ControlTemplate& tpl, const QWidget* control) const;
    // Frames lie under the controls they surround and take no clicks.
    virtual bool IsBackground() const { return false; }
};

const ControlKindAdapter& AdapterFor(res::ControlKind kind);

}  // namespace tolvane::qtui

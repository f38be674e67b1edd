// What assistive technology hears for the controls of a template, the same in both toolkits.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "res/DialogTemplates.h"

// What assistive technology hears for the controls of a dialog template, the
// same in every window: a text label names the control beside it, a titled
// group box names an edit or list inside it that no label names, and one
// table names the controls that neither does.
namespace tolvane::res {

// A control's rectangle in the window's own units, every edge inside it.
struct Box {
    int left;
    int top;
    int right;
    int bottom;
};

// The name of a control that no label gives; nullptr for one the table leaves out.
const char* TableName(int templateId, int controlId);

// A label's text as the name of what it labels: "Status:" names "Status".
std::string NameFromLabel(std::string_view text);

// A numbered control whose own text, if it shows any, does not say what it is.
bool Labelable(const ControlTemplate& ctl);

// An unnumbered static that shows a text of its own.
bool IsTextLabel(const ControlTemplate& ctl);

// For each control in template order: if it is a text label, the index of the
// labelable control it names (the nearest one left or right of it whose height
// spans the label's middle), else -1. `boxes` are the controls' rectangles.
std::vector<int> LabelTargets(std::span<const ControlTemplate> controls,
                              std::span<const Box> boxes);

// The index of the first titled group box whose rectangle holds box `index`; -1 if none.
int EnclosingGroup(std::span<const ControlTemplate> controls, std::span<const Box> boxes,
                   size_t index);

}  // namespace tolvane::res

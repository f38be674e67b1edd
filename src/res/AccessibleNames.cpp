// The table of accessible names that no label of a template gives.
#include "res/AccessibleNames.h"

#include <climits>

#include "res/ProgramTitle.h"
#include "res/Resource.h"

namespace tolvane::res {

namespace {

// Controls whose own text, if they show any, tells a screen reader nothing.
struct ControlName {
    int templateId;
    int id;
    const char* name;
};
constexpr ControlName kControlNames[] = {
    {IDD_LOADER, IDC_BROWSE, "Choose the file to load"},
    {IDD_LOADER, IDC_PROGRESS, "Load progress"},
    {IDD_LOADER, IDC_BANNER, kProgramTitle},
    {IDD_ABOUTBOX, IDC_ABOUT_ICON, kProgramTitle},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

const char* TableName(int templateId, int controlId) {
    for (const auto& n : kControlNames) {
        if (n.templateId == templateId && n.id == controlId) {
            return n.name;
        }
    }
    return nullptr;
}

std::string NameFromLabel(std::string_view text) {
    std::string_view name = Trimmed(text);
    if (!name.empty() && name.back() == ':') {
        name.remove_suffix(1);
    }
    return std::string(Trimmed(name));
}

bool Labelable(const ControlTemplate& ctl) {
    if (ctl.id < 0) {
        return false;
    }
    switch (ctl.kind) {
        case ControlKind::Edit:
        case ControlKind::ComboList:
        case ControlKind::Static:
            return true;
        case ControlKind::PushButton:
            return (ctl.style & kBitmap) != 0;
        case ControlKind::Progress:
        case ControlKind::GroupBox:
        case ControlKind::Picture:
        case ControlKind::EtchedFrame:
            break;
    }
    return false;
}

bool IsTextLabel(const ControlTemplate& ctl) {
    return ctl.id < 0 && ctl.kind == ControlKind::Static && (ctl.style & kSunken) == 0 &&
           ctl.text[0] != '\0';
}

std::vector<int> LabelTargets(std::span<const ControlTemplate> controls,
                              std::span<const Box> boxes) {
    std::vector<int> targets(controls.size(), -1);
    for (size_t i = 0; i < controls.size() && i < boxes.size(); ++i) {
        if (!IsTextLabel(controls[i])) {
            continue;
        }
        const Box& lr = boxes[i];
        const int middle = (lr.top + lr.bottom) / 2;
        int nearest = INT_MAX;
        for (size_t j = 0; j < controls.size() && j < boxes.size(); ++j) {
            const Box& cr = boxes[j];
            if (!Labelable(controls[j]) || middle < cr.top || middle > cr.bottom) {
                continue;
            }
            const int gap = cr.left > lr.right   ? cr.left - lr.right
                            : lr.left > cr.right ? lr.left - cr.right
                                                 : -1;
            if (gap >= 0 && gap < nearest) {
                nearest = gap;
                targets[i] = static_cast<int>(j);
            }
        }
    }
    return targets;
}

int EnclosingGroup(std::span<const ControlTemplate> controls, std::span<const Box> boxes,
                   size_t index) {
    const Box& inner = boxes[index];
    for (size_t j = 0; j < controls.size() && j < boxes.size(); ++j) {
        const Box& outer = boxes[j];
        if (controls[j].kind == ControlKind::GroupBox && controls[j].text[0] != '\0' &&
            outer.left <= inner.left && inner.right <= outer.right && outer.top <= inner.top &&
            inner.bottom <= outer.bottom) {
            return static_cast<int>(j);
        }
    }
    return -1;
}

}  // namespace tolvane::res

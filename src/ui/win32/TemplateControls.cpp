// Win32 controls made from a template: the in-memory dialog template and one adapter per kind.
#include "ui/win32/TemplateControls.h"

#include <algorithm>
#include <string>

#include "platform/win32/WideText.h"
#include "ui/win32/Win32DialogWindow.h"
#include "ui/win32/Win32Headers.h"

namespace tolvane::win {

namespace {

// Writes the template as 16-bit words in the platform's little-endian order.
class TemplateWriter {
  public:
    void Word(std::uint16_t w) { m_words.push_back(w); }
    void Dword(std::uint32_t d) {
        Word(static_cast<std::uint16_t>(d & 0xFFFFu));
        Word(static_cast<std::uint16_t>(d >> 16));
    }
    void Short(int v) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    void String(const std::wstring& s) {
        for (const wchar_t c : s) {
            Word(static_cast<std::uint16_t>(c));
        }
        Word(0);
    }
    // A predefined class or a resource named by number.
    void Ordinal(std::uint16_t n) {
        Word(0xFFFF);
        Word(n);
    }
    // Items start on a 32-bit boundary.
    void AlignDword() {
        if (m_words.size() % 2 != 0) {
            Word(0);
        }
    }
    std::vector<std::uint16_t> Take() { return std::move(m_words); }

  private:
    std::vector<std::uint16_t> m_words;
};

std::uint32_t TextAlignment(std::uint32_t style) {
    if ((style & res::kCenter) != 0) {
        return SS_CENTER;
    }
    if ((style & res::kRight) != 0) {
        return SS_RIGHT;
    }
    return SS_LEFT;
}

// How one kind of control is written into the template, completed once it
// exists, and how its text is set. A kind without a text of its own ignores
// the one it is given.
class ControlKindAdapter {
  public:
    virtual ~ControlKindAdapter() = default;
    // The window class of the kind.
    virtual void WriteClass(TemplateWriter& w) const = 0;
    // The style bits of the kind, on top of those every control has.
    virtual std::uint32_t Style(const res::ControlTemplate& ctl) const = 0;
    // The creation text: the template's text, or a picture's resource number.
    virtual void WriteText(TemplateWriter& w, const res::ControlTemplate& ctl) const {
        w.String(Widen(ctl.text));
    }
    // What the template could not carry, given to the created control.
    virtual void Fill(HWND /*control*/, const res::ControlTemplate& /*ctl*/) const {}
    virtual void SetText(HWND control, const std::string& text) const {
        SetWindowTextW(control, Widen(text).c_str());
    }
};

class EditKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.Ordinal(kAtomEdit); }
    std::uint32_t Style(const res::ControlTemplate& ctl) const override {
        return ES_LEFT | ((ctl.style & res::kAutoHScroll) != 0 ? ES_AUTOHSCROLL : 0);
    }
};

class PushButtonKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.Ordinal(kAtomButton); }
    std::uint32_t Style(const res::ControlTemplate& ctl) const override {
        const std::uint32_t s = ctl.style;
        return ((s & res::kDefault) != 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
               ((s & res::kBitmap) != 0 ? BS_BITMAP : 0);
    }
};

class StaticKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.Ordinal(kAtomStatic); }
    std::uint32_t Style(const res::ControlTemplate& ctl) const override {
        const std::uint32_t s = ctl.style;
        std::uint32_t style = TextAlignment(s);
        if ((s & res::kSunken) != 0) {
            // A sunken field centres its one line vertically.
            style |= SS_SUNKEN | SS_CENTERIMAGE;
        }
        if ((s & res::kNoPrefix) != 0) {
            style |= SS_NOPREFIX;
        }
        // Numbered fields take the mouse, so that their tooltips show.
        if (ctl.id >= 0) {
            style |= SS_NOTIFY;
        }
        return style;
    }
};

// A drop-down list without typing: it shows its selection only, so its text
// cannot be set, and its items are added once it exists.
class ComboListKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.Ordinal(kAtomComboBox); }
    std::uint32_t Style(const res::ControlTemplate&) const override { return CBS_DROPDOWNLIST; }
    void WriteText(TemplateWriter& w, const res::ControlTemplate&) const override { w.String(L""); }
    void Fill(HWND combo, const res::ControlTemplate& ctl) const override {
        const std::string items = ctl.text;
        size_t start = 0;
        while (start <= items.size()) {
            const size_t nl = items.find('\n', start);
            const std::wstring item = Widen(items.substr(start, nl - start));
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
            if (nl == std::string::npos) {
                break;
            }
            start = nl + 1;
        }
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    }
    void SetText(HWND, const std::string&) const override {}
};

class ProgressKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.String(PROGRESS_CLASSW); }
    std::uint32_t Style(const res::ControlTemplate& ctl) const override {
        return (ctl.style & res::kSmooth) != 0 ? PBS_SMOOTH : 0;
    }
};

class GroupBoxKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.Ordinal(kAtomButton); }
    std::uint32_t Style(const res::ControlTemplate&) const override { return BS_GROUPBOX; }
};

// A picture named by resource number: the dialog manager loads it.
class PictureKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.Ordinal(kAtomStatic); }
    std::uint32_t Style(const res::ControlTemplate& ctl) const override {
        return (ctl.style & res::kIcon) != 0 ? SS_ICON : SS_BITMAP;
    }
    void WriteText(TemplateWriter& w, const res::ControlTemplate& ctl) const override {
        if (ctl.imageId != 0) {
            w.Ordinal(static_cast<std::uint16_t>(ctl.imageId));
        } else {
            w.String(Widen(ctl.text));
        }
    }
};

class EtchedFrameKind final : public ControlKindAdapter {
  public:
    void WriteClass(TemplateWriter& w) const override { w.Ordinal(kAtomStatic); }
    std::uint32_t Style(const res::ControlTemplate& ctl) const override {
        return SS_ETCHEDFRAME | ((ctl.style & res::kSunken) != 0 ? SS_SUNKEN : 0);
    }
};

const ControlKindAdapter& AdapterFor(res::ControlKind kind) {
    return res::ForKind<ControlKindAdapter, EditKind, PushButtonKind, StaticKind, ComboListKind,
                        ProgressKind, GroupBoxKind, PictureKind, EtchedFrameKind>(kind);
}

}  // namespace

ControlStyle StyleOf(const res::ControlTemplate& ctl) {
    std::uint32_t style = WS_CHILD | WS_VISIBLE;
    std::uint32_t exStyle = 0;
    const std::uint32_t s = ctl.style;
    if ((s & res::kTabStop) != 0) {
        style |= WS_TABSTOP;
    }
    if ((s & res::kBorder) != 0) {
        style |= WS_BORDER;
    }
    if ((s & res::kVScroll) != 0) {
        style |= WS_VSCROLL;
    }
    if ((s & res::kClientEdge) != 0) {
        exStyle |= WS_EX_CLIENTEDGE;
    }
    if ((s & res::kTransparent) != 0) {
        exStyle |= WS_EX_TRANSPARENT;
    }
    return {style | AdapterFor(ctl.kind).Style(ctl), exStyle};
}

std::vector<std::uint16_t> BuildDialogTemplate(const res::DialogTemplate& tpl) {
    TemplateWriter w;
    // Hidden at creation: the window shows it once its initialisation is done.
    const std::uint32_t style =
        DS_MODALFRAME | DS_SHELLFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const std::uint32_t exStyle = tpl.appWindow ? WS_EX_APPWINDOW : 0;

    w.Word(1);       // dlgVer
    w.Word(0xFFFF);  // signature of the extended form
    w.Dword(0);      // helpID
    w.Dword(exStyle);
    w.Dword(style);
    w.Word(static_cast<std::uint16_t>(tpl.controls.size()));
    w.Short(0);
    w.Short(0);
    w.Short(tpl.cx);
    w.Short(tpl.cy);
    w.Word(0);  // no menu
    w.Word(0);  // the predefined dialog class
    w.String(Widen(tpl.caption));
    w.Word(static_cast<std::uint16_t>(tpl.fontPoints));
    w.Word(FW_NORMAL);
    w.Word(static_cast<std::uint16_t>(DEFAULT_CHARSET << 8));  // italic 0, charset
    w.String(Widen(tpl.fontName));

    for (const auto& ctl : tpl.controls) {
        const ControlKindAdapter& kind = AdapterFor(ctl.kind);
        const ControlStyle cs = StyleOf(ctl);
        w.AlignDword();
        w.Dword(0);  // helpID
        w.Dword(cs.exStyle);
        w.Dword(cs.style);
        w.Short(ctl.x);
        w.Short(ctl.y);
        w.Short(ctl.cx);
        w.Short(ctl.cy);
        w.Dword(static_cast<std::uint32_t>(ctl.id));  // -1: no number
        kind.WriteClass(w);
        kind.WriteText(w, ctl);
        w.Word(0);  // no creation data
    }
    return w.Take();
}

void FillControls(HWND dlg, const res::DialogTemplate& tpl) {
    for (const auto& ctl : tpl.controls) {
        if (ctl.id >= 0) {
            AdapterFor(ctl.kind).Fill(GetDlgItem(dlg, ctl.id), ctl);
        }
    }
}

std::wstring TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

}  // namespace tolvane::win

namespace tolvane {

void Win32DialogWindow::SetItemText(int id, const std::string& text) {
    const res::ControlTemplate* ctl = TemplateOf(id);
    if (HWND h = Control(id); h != nullptr && ctl != nullptr) {
        win::AdapterFor(ctl->kind).SetText(h, text);
    }
}

std::string Win32DialogWindow::GetItemText(int id) const {
    HWND h = Control(id);
    return h != nullptr ? win::Narrow(win::TextOf(h)) : std::string();
}

}  // namespace tolvane

/*
 * Builds an extended dialog template in memory, as 16-bit words, from a res::DialogTemplate, ready
 * to hand to the dialog manager. StyleOf turns the template's own style bits into window, edit,
 * button, static, combo box and progress styles, choosing by the control's kind.
 * BuildDialogTemplate writes the header, caption and font first. Then, for each control, it aligns
 * to 32 bits and writes the control's styles, rectangle, id, class, text and an empty
 * creation-data size. TemplateWriter gathers the words, and Take moves them out, so each writer
 * should be taken from only once.
 */
#include "ui/win32/DialogTemplateBuilder.h"

#include <string>

#include "platform/win32/WideText.h"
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
    // Casts through int16 so a negative value keeps its two's-complement bits; for example, -1 is
    // written as 0xFFFF.
    void Short(int v) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    // Writes one word per UTF-16 unit and then a terminating zero, so an empty string takes a
    // single zero word.
    void String(const std::wstring& s) {
        for (const wchar_t c : s) {
            Word(static_cast<std::uint16_t>(c));
        }
        Word(0);
    }
    // Items start on a 32-bit boundary.
    void AlignDword() {
        // Each word is 2 bytes, so an odd count means the end sits 2 bytes past a 4-byte boundary,
        // and one zero word pads it.
        if (m_words.size() % 2 != 0) {
            Word(0);
        }
    }
    std::vector<std::uint16_t> Take() { return std::move(m_words); }

  private:
    std::vector<std::uint16_t> m_words;
};

// When both bits are set, centre wins over right; with neither bit set, the text is left-aligned.
std::uint32_t TextAlignment(std::uint32_t style) {
    if ((style & res::kCenter) != 0) {
        return SS_CENTER;
    }
    if ((style & res::kRight) != 0) {
        return SS_RIGHT;
    }
    return SS_LEFT;
}

}  // namespace

// Every control is a visible child, while the kind-specific bits count only for their own kind;
// for example, kAutoHScroll has effect on an Edit only.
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
    switch (ctl.kind) {
        case res::ControlKind::Edit:
            style |= ES_LEFT;
            if ((s & res::kAutoHScroll) != 0) {
                style |= ES_AUTOHSCROLL;
            }
            break;
        case res::ControlKind::PushButton:
            // kDefault makes this the button the dialog treats as default; without it the button
            // is an ordinary push button.
            style |= (s & res::kDefault) != 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
            if ((s & res::kBitmap) != 0) {
                style |= BS_BITMAP;
            }
            break;
        case res::ControlKind::Static:
            style |= TextAlignment(s);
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
            break;
        case res::ControlKind::ComboList:
            style |= CBS_DROPDOWNLIST;
            break;
        case res::ControlKind::Progress:
            if ((s & res::kSmooth) != 0) {
                style |= PBS_SMOOTH;
            }
            break;
        case res::ControlKind::GroupBox:
            style |= BS_GROUPBOX;
            break;
        case res::ControlKind::Picture:
            style |= (s & res::kIcon) != 0 ? SS_ICON : SS_BITMAP;
            break;
        case res::ControlKind::EtchedFrame:
            style |= SS_ETCHEDFRAME;
            if ((s & res::kSunken) != 0) {
                style |= SS_SUNKEN;
            }
            break;
    }
    return {style, exStyle};
}

std::vector<std::uint16_t> BuildDialogTemplate(const res::DialogTemplate& tpl) {
    TemplateWriter w;
    // Hidden at creation: the window shows it once its initialisation is done.
    const std::uint32_t style =
        DS_MODALFRAME | DS_SHELLFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // DS_SHELLFONT includes DS_SETFONT, which is why the header below must carry the point size,
    // weight, italic, charset and typeface.
    const std::uint32_t exStyle = tpl.appWindow ? WS_EX_APPWINDOW : 0;

    w.Word(1);       // dlgVer
    w.Word(0xFFFF);  // signature of the extended form
    w.Dword(0);      // helpID
    w.Dword(exStyle);
    w.Dword(style);
    w.Word(static_cast<std::uint16_t>(tpl.controls.size()));
    // The dialog's x and y are left at 0 because DS_CENTER places the dialog itself.
    w.Short(0);
    w.Short(0);
    w.Short(tpl.cx);
    w.Short(tpl.cy);
    w.Word(0);  // no menu
    w.Word(0);  // the predefined dialog class
    w.String(Widen(tpl.caption));
    w.Word(static_cast<std::uint16_t>(tpl.fontPoints));
    w.Word(FW_NORMAL);
    // Packs two bytes into one word: the low byte is italic (0) and the high byte is the charset.
    w.Word(static_cast<std::uint16_t>(DEFAULT_CHARSET << 8));  // italic 0, charset
    w.String(Widen(tpl.fontName));

    for (const auto& ctl : tpl.controls) {
        const ControlStyle cs = StyleOf(ctl);
        w.AlignDword();
        w.Dword(0);  // helpID
        w.Dword(cs.exStyle);
        w.Dword(cs.style);
        w.Short(ctl.x);
        w.Short(ctl.y);
        w.Short(ctl.cx);
        w.Short(ctl.cy);
        // Widened to 32 bits, so an id of -1 is written as 0xFFFFFFFF.
        w.Dword(static_cast<std::uint32_t>(ctl.id));  // -1: no number
        // A predefined class is written as 0xFFFF followed by its atom; the progress bar has no
        // such atom and is named by its class string instead.
        switch (ctl.kind) {
            case res::ControlKind::Edit:
                w.Word(0xFFFF);
                w.Word(kAtomEdit);
                break;
            case res::ControlKind::PushButton:
            case res::ControlKind::GroupBox:
                w.Word(0xFFFF);
                w.Word(kAtomButton);
                break;
            case res::ControlKind::ComboList:
                w.Word(0xFFFF);
                w.Word(kAtomComboBox);
                break;
            case res::ControlKind::Progress:
                w.String(PROGRESS_CLASSW);
                break;
            case res::ControlKind::Static:
            case res::ControlKind::Picture:
            case res::ControlKind::EtchedFrame:
                w.Word(0xFFFF);
                w.Word(kAtomStatic);
                break;
        }
        // With an image number the text field becomes an ordinal (0xFFFF then the number); a
        // Picture whose imageId is 0 falls through to its text.
        if (ctl.kind == res::ControlKind::Picture && ctl.imageId != 0) {
            // A picture named by resource number: the dialog manager loads it.
            w.Word(0xFFFF);
            w.Word(static_cast<std::uint16_t>(ctl.imageId));
        } else if (ctl.kind == res::ControlKind::ComboList) {
            w.String(L"");  // the items are added once the list exists
        } else {
            w.String(Widen(ctl.text));
        }
        // A size of 0 means no bytes of creation data follow, so the next control starts right
        // after this word, once aligned.
        w.Word(0);  // no creation data
    }
    return w.Take();
}

}  // namespace tolvane::win

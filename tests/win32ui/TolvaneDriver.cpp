// Drives tolvane.exe's window from outside, as a person would, and checks
// what it shows: titles, control texts, list items, colours, the "What to
// Load" dialog, the open-file dialog, message boxes, the About box, and what
// a screen reader hears of every control.
//
//   tolvane-driver window EXE              no unit on COM 1
//   tolvane-driver interactive EXE ARGS FILE   a unit on the port ARGS select; loads FILE as
//                                              a person would
//   tolvane-driver autoload EXE ARGS NAME  the automatic mode: the file's name in the window,
//                                          the load, the exit status
//   tolvane-driver screenshots EXE DIR IDLE_ARGS LOAD_ARGS
//                                          pictures of the window as BMP files in DIR
//
// Prints one line per check; the exit status is the number of failed checks
// (0: all passed), or 100 and up when the program could not be driven.

// clang-format off
#include "platform/win32/WindowsHeader.h"
#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/VersionInfo.h"
#include "res/VersionData.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the checks that printed FAIL. Window, Interactive, Autoload and Screenshots return it,
// and wmain returns their result as the exit status. Abort adds it to 100.
int g_failures = 0;

// Measures first and then converts, so the string is sized exactly. With the explicit length, the
// result holds no terminating null.
std::string Utf8(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

// Works like Utf8 in the other direction: one call to measure, one to convert into a buffer of
// that size.
std::wstring Wide(const std::string& s) {
    if (s.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Control characters written visibly, so that a leading blank or a line break shows.
std::string Shown(const std::string& s) {
    // Only a line break is escaped. For example, " No Connection" prints as the text in quotes
    // with its leading blank visible.
    std::string out = "\"";
    for (const char c : s) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "\"";
}

// Flushes after every line so the log stays in step with the program under test, even if the
// driver is later ended by Abort or exit.
void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) {
        ++g_failures;
    }
}

// The wanted text is printed only on a mismatch. A passing line shows the text once; a failing
// line shows both.
void CheckText(const std::string& got, const std::string& want, const std::string& what) {
    Check(got == want,
          what + ": " + Shown(got) + (got == want ? "" : " (want " + Shown(want) + ")"));
}

// The program under test; ended when the driver gives up on it.
HANDLE g_program = nullptr;

// Ends the program under test with status 99 so it does not linger. The driver's status is 100
// plus the failures counted so far, so it stays clear of a plain failure count below 100.
[[noreturn]] void Abort(const std::string& why) {
    std::printf("ABORT %s\n", why.c_str());
    if (g_program != nullptr) {
        TerminateProcess(g_program, 99);
    }
    std::fflush(stdout);
    std::exit(100 + g_failures);
}

// Waits up to `limitMs` for `found` to hold; false on time-out. Generous
// limits: Wine on a busy machine is slow, and only a hang should fail.
bool WaitFor(const std::function<bool()>& found, int limitMs = 60000) {
    // Polls every 20 ms. The predicate always runs at least once, even with a zero limit, and a
    // true result returns at once without sleeping.
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!found()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string WindowText(HWND h) {
    // WM_GETTEXT is carried across processes; GetWindowText of another
    // process's control would not ask it.
    const auto length = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    // One extra character for the terminating null that WM_GETTEXT writes.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const auto got = static_cast<int>(
        SendMessageW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
    // Trims to the count WM_GETTEXT reports copied. A zero or negative reply gives an empty
    // string.
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return Utf8(text);
}

// A missing control gives the marker "<no control>" instead of an empty text, so a check can tell
// the two apart.
std::string ItemText(HWND dlg, int id) {
    HWND h = GetDlgItem(dlg, id);
    return h != nullptr ? WindowText(h) : std::string("<no control>");
}

// The name buffer holds 64 characters. Class names are compared against short values such as
// "#32770" and "ComboLBox".
std::string ClassOf(HWND h) {
    wchar_t name[64] = {};
    GetClassNameW(h, name, 64);
    return Utf8(name);
}

// Wraps the process information from CreateProcessW. Its handles are not closed here; g_program
// shares the process handle.
struct Program {
    PROCESS_INFORMATION pi{};
    // While the process still runs, GetExitCodeProcess reports STILL_ACTIVE, so callers read the
    // status only after WaitExit succeeds.
    DWORD Status() const {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
    // A zero-timeout wait: a signalled handle means the process has ended.
    bool Running() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
};

// Quotes the executable path so blanks in it survive, and appends the arguments only when there
// are any.
Program Start(const std::string& exe, const std::string& args) {
    Program p;
    std::wstring line = L"\"" + Wide(exe) + L"\"" + (args.empty() ? L"" : L" " + Wide(args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // CreateProcessW may write into its command-line buffer, which is why a writable wstring is
    // passed and not a literal.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &p.pi)) {
        Abort("cannot start " + exe);
    }
    // Recorded so Abort can end whatever program was started last.
    g_program = p.pi.hProcess;
    return p;
}

// The visible top-level windows of the process whose title and class match.
std::vector<HWND> WindowsOf(DWORD pid) {
    // The callback is a capture-less lambda, usable as a plain function pointer, so the process id
    // and the result list reach it through the LPARAM.
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            // Only windows owned by the given process and visible are kept. Title and class are
            // left to the caller's match function.
            if (owner == s->pid && IsWindowVisible(h)) {
                s->found.push_back(h);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Returns null on time-out, or as soon as the process has ended without a match. The second case
// saves a dead program from holding the driver for the whole limit.
HWND FindWindowOf(const Program& p, const std::function<bool(HWND)>& match, int limitMs = 60000) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND h : WindowsOf(p.pi.dwProcessId)) {
                if (match(h)) {
                    found = h;
                    return true;
                }
            }
            // Ending the wait when the process has gone leaves found as null, so callers treat a
            // crash like a window that never came.
            return !p.Running();
        },
        limitMs);
    return found;
}

bool TitleStartsWith(HWND h, const std::string& prefix) {
    return WindowText(h).rfind(prefix, 0) == 0;
}

HWND MainWindow(const Program& p) {
    // The title prefix alone could also match another window of the program. The presence of
    // control 1011 picks the main window.
    HWND main = FindWindowOf(p, [](HWND h) {
        return TitleStartsWith(h, "Brennic Tolvane  ") && GetDlgItem(h, 1011) != nullptr;
    });
    if (main == nullptr) {
        Abort("the main window did not appear");
    }
    return main;
}

// A dialog of the standard class owned by `owner` (message box, file dialog, our own dialogs).
HWND OwnedDialog(const Program& p, HWND owner, const std::function<bool(HWND)>& match,
                 int limitMs = 60000) {
    return FindWindowOf(
        p,
        [&](HWND h) {
            // "#32770" is the system dialog class. Together with the owner test, this skips
            // windows of the program that are not its dialogs.
            return GetWindow(h, GW_OWNER) == owner && ClassOf(h) == "#32770" && match(h);
        },
        limitMs);
}

std::vector<std::string> ListItems(HWND combo) {
    std::vector<std::string> items;
    // Asks the combo box itself for count and texts, so the list can be read across processes
    // without opening it.
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = static_cast<int>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0));
        // CB_GETLBTEXTLEN can report an error as a negative value; it is clamped to zero, leaving
        // room only for the null.
        std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        // Converting through c_str stops at the first null, which drops the terminator and any
        // unused buffer.
        items.push_back(Utf8(text.c_str()));
    }
    return items;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) {
        // For example, {"COM 1", "COM 2"} gives "COM 1|COM 2", the form the list checks compare
        // against.
        s += (s.empty() ? "" : "|") + i;
    }
    return s;
}

// The texts of the unnumbered statics and group boxes, in window order.
std::string LabelTexts(HWND dlg) {
    std::vector<std::string> texts;
    for (HWND h = GetWindow(dlg, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        // Unnumbered statics carry the id -1, and either form of that id counts here. Numbered
        // fields are left out even when they show text.
        if (GetDlgCtrlID(h) == 0xFFFF || GetDlgCtrlID(h) == -1) {
            const std::string t = WindowText(h);
            // Empty statics, such as blank frames, are skipped so they do not add empty items to
            // the joined text.
            if (!t.empty()) {
                texts.push_back(t);
            }
        }
    }
    return Joined(texts);
}

// The colour on screen a few pixels inside a control's right edge, at half its
// height: clear of the texts, which are left-aligned or centred.
COLORREF ColourInside(HWND control) {
    // GetWindowRect gives screen coordinates, which match the screen device context used for
    // GetPixel. The control must be visible and uncovered for the colour to be its own.
    RECT r{};
    GetWindowRect(control, &r);
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, r.right - 5, (r.top + r.bottom) / 2);
    ReleaseDC(nullptr, screen);
    return c;
}

// A missing button ends the run, since every later step would act on nothing.
void Click(HWND dlg, int id) {
    HWND button = GetDlgItem(dlg, id);
    if (button == nullptr) {
        Abort("no control " + std::to_string(id));
    }
    // Posted, not sent: a click that opens a modal dialog would otherwise block the driver until
    // that dialog closed, and the driver could never answer it.
    PostMessageW(button, BM_CLICK, 0, 0);
}

// Two minutes by default. Autoload passes a longer limit for a full load.
bool WaitExit(const Program& p, int limitMs = 120000) {
    return WaitForSingleObject(p.pi.hProcess, static_cast<DWORD>(limitMs)) == WAIT_OBJECT_0;
}

// ---- What a screen reader hears: each control's name and value as the
// platform's accessibility interface reports them from the program's process. ----
struct Heard {
    // The expected accessible name and value of control `id`. An empty value means none is
    // expected.
    int id;
    const char* name;
    const char* value;
};

std::string Spoken(BSTR text) {
    // Takes ownership of the BSTR and always frees it; SysFreeString ignores null. SysStringLen
    // gives the length, so the string is not cut at its first null.
    std::string s = text != nullptr ? Utf8(std::wstring(text, SysStringLen(text))) : std::string();
    SysFreeString(text);
    return s;
}

void CheckHeard(HWND dlg, const std::vector<Heard>& expected, const std::string& dialog) {
    for (const Heard& h : expected) {
        const std::string what = dialog + " " + std::to_string(h.id);
        IAccessible* acc = nullptr;
        // OBJID_CLIENT asks for the control's own accessible object, created in the program's
        // process and reached through COM.
        const HRESULT hr =
            AccessibleObjectFromWindow(GetDlgItem(dlg, h.id), OBJID_CLIENT, __uuidof(IAccessible),
                                       reinterpret_cast<void**>(&acc));
        // A control without an accessible object counts as one failure, and the remaining controls
        // are still checked.
        if (FAILED(hr) || acc == nullptr) {
            Check(false, what + ": accessible object (error " + std::to_string(hr) + ")");
            continue;
        }
        // CHILDID_SELF asks about the control itself, not one of its children such as a list item.
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        BSTR value = nullptr;
        // The results of these calls are not inspected. A name or value left null reads as an
        // empty string, which then fails against a non-empty expectation.
        acc->get_accName(self, &name);
        acc->get_accValue(self, &value);
        acc->Release();
        CheckText(Spoken(name), h.name, what + " name");
        CheckText(Spoken(value), h.value, what + " value");
    }
}

// Every label and titled group box is named by its text.
void CheckLabelsHeard(HWND dlg, const std::string& dialog) {
    // Counts labels with text, whether or not they were heard correctly. The final check then
    // shows that the walk found any at all.
    int labels = 0;
    for (HWND h = GetWindow(dlg, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        const std::string text = WindowText(h);
        // Uses the same test as LabelTexts, so both functions look at the same set of labels.
        if ((GetDlgCtrlID(h) != 0xFFFF && GetDlgCtrlID(h) != -1) || text.empty()) {
            continue;
        }
        IAccessible* acc = nullptr;
        BSTR name = nullptr;
        if (SUCCEEDED(AccessibleObjectFromWindow(h, OBJID_CLIENT, __uuidof(IAccessible),
                                                 reinterpret_cast<void**>(&acc)))) {
            VARIANT self;
            VariantInit(&self);
            self.vt = VT_I4;
            self.lVal = CHILDID_SELF;
            acc->get_accName(self, &name);
            acc->Release();
        }
        const std::string heard = Spoken(name);
        // Only a mismatch is printed. A label whose object could not be obtained is heard as empty
        // and fails here.
        if (heard != text) {
            Check(false, dialog + " label " + Shown(text) + " is heard as " + Shown(heard));
        }
        ++labels;
    }
    Check(labels > 0, dialog + ": " + std::to_string(labels) + " labels heard by their texts");
}

// ---- The version resource of the executable against the table the loader reads. ----
void CheckVersionResource(const std::string& exe) {
    // Checks the version resource in the built file against the table that ProgramVersionResource
    // returns, entry by entry.
    const std::wstring path = Wide(exe);
    DWORD handle = 0;
    // A size of zero means no version resource, or a file that cannot be read; either way it is
    // one failure and no further checks.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    std::vector<unsigned char> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        Check(false, "version resource present");
        return;
    }
    void* value = nullptr;
    UINT length = 0;
    const bool hasTranslation =
        VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) && length == 4;
    std::uint32_t translation = 0;
    if (hasTranslation) {
        std::memcpy(&translation, value, 4);
    }
    Check(hasTranslation && translation == 0x04E40409u,
          "version resource: one translation, language 0409, code page 04E4");
    const tolvane::res::VersionResource* table = tolvane::res::ProgramVersionResource();
    Check(table->translations.size() == 1 && table->translations[0] == translation,
          "version table: the same translation");
    // Each string in the table is looked up by its path. A path missing from the resource yields
    // an empty text and a failing comparison.
    for (const auto& s : table->strings) {
        std::wstring got;
        if (VerQueryValueW(data.data(), Wide(s.path).c_str(), &value, &length) && length > 0) {
            got = static_cast<const wchar_t*>(value);
        }
        CheckText(Utf8(got), s.value, std::string("version resource ") + s.path);
    }
}

// ---- The other resources: manifest, string 101, icon and bitmaps. ----
void CheckResources(const std::string& exe) {
    // Loaded as a data file and image resource, so the resources can be read without running any
    // of the executable's code.
    HMODULE module = LoadLibraryExW(Wide(exe).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        Check(false, "the executable's resources can be read");
        return;
    }
    std::string manifest;
    // Resource type 24 is the manifest type and 1 its usual id. A missing manifest leaves the text
    // empty, and each later search then fails.
    if (HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL g = LoadResource(module, r)) {
            manifest.assign(static_cast<const char*>(LockResource(g)), SizeofResource(module, r));
        }
    }
    // Each fragment is a plain substring search, so the manifest's exact spelling and attribute
    // order matter.
    for (const char* part :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          "<dpiAwareness "
          "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2<",
          "<activeCodePage "
          "xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<"}) {
        Check(manifest.find(part) != std::string::npos, std::string("manifest holds ") + part);
    }
    wchar_t text[64] = {};
    // The buffer holds 64 characters. A missing string leaves it empty and the comparison fails.
    LoadStringW(module, 101, text, 64);
    CheckText(Utf8(text), "&About Tolvane...", "string 101");
    // Type 14 is the group-icon type, the entry that names the icon's images.
    Check(FindResourceW(module, MAKEINTRESOURCEW(142), MAKEINTRESOURCEW(14)) != nullptr,
          "icon 142");

    struct Picture {
        int id, width, height, bits;
    };
    // Expected width, height and colour depth of each bitmap resource. The first two carry a
    // palette, the third is true colour.
    for (const Picture& pic :
         {Picture{133, 48, 48, 8}, Picture{134, 48, 48, 8}, Picture{135, 320, 103, 24}}) {
        const std::string what = "bitmap " + std::to_string(pic.id);
        // Bitmap resources start with the info header and have no file header, so LockResource
        // points straight at a BITMAPINFOHEADER.
        HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(pic.id), MAKEINTRESOURCEW(2));
        HGLOBAL g = r != nullptr ? LoadResource(module, r) : nullptr;
        if (g == nullptr) {
            Check(false, what + " present");
            continue;
        }
        const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(g));
        Check(info->biWidth == pic.width && info->biHeight == pic.height &&
                  info->biBitCount == pic.bits,
              what + ": " + std::to_string(info->biWidth) + " x " + std::to_string(info->biHeight) +
                  ", " + std::to_string(info->biBitCount) + " bits");
        if (pic.bits == 8) {
            // The top-left pixel (rows run bottom-up) is palette colour black:
            // loaded transparent, it shows the button face.
            const auto* palette = reinterpret_cast<const RGBQUAD*>(info + 1);
            // The pixels are taken to follow a full 256-colour palette. Each row is one byte per
            // pixel, padded to a multiple of four.
            const auto* pixels = reinterpret_cast<const unsigned char*>(palette + 256);
            // The top row is stored last. For 48 by 48 the row length stays 48, and the corner
            // byte is at 47 × 48 = 2256. That byte is a palette index.
            const RGBQUAD corner = palette[pixels[(pic.height - 1) * ((pic.width + 3) & ~3)]];
            Check(corner.rgbRed == 0 && corner.rgbGreen == 0 && corner.rgbBlue == 0,
                  what + ": the top-left pixel is black");
        }
    }
    FreeLibrary(module);
}

// ---- Scenarios. ----

int Window(const std::string& exe) {
    // The checks of the file come first and need no running program.
    CheckVersionResource(exe);
    CheckResources(exe);

    Program p = Start(exe, "");
    HWND main = MainWindow(p);
    CheckText(WindowText(main), "Brennic Tolvane  V 1.50", "title");
    // The loader looks for the unit 200 ms after start; COM 1 names no device here.
    Check(WaitFor([&] { return ItemText(main, 1011) != "<Main Status>"; }),
          "the connection attempt ends");
    // After the wait, the field shows the result of the attempt, not its initial placeholder.
    CheckText(ItemText(main, 1011), "Unable to Open Com port", "main status 1011");
    CheckText(ItemText(main, 1006), " No Connection", "status 1006");
    CheckText(ItemText(main, 1002), "<File Firm>", "file firm 1002");
    CheckText(ItemText(main, 1003), "<File Version>", "file version 1003");
    CheckText(ItemText(main, 1000), "", "file name 1000");
    CheckText(ItemText(main, 1001), "...", "browse 1001");
    CheckText(ItemText(main, 1009), "CONNECT", "connect 1009 without a unit");
    CheckText(ItemText(main, 1), "Quit", "quit 1");
    Check(IsWindowEnabled(GetDlgItem(main, 1009)) != FALSE, "connect 1009 enabled");
    CheckText(LabelTexts(main), "File to Load|Serial Port|Speed|Status:|Firmware:|Version:|Unit:",
              "labels in template order");
    HWND port = GetDlgItem(main, 1004);
    HWND baud = GetDlgItem(main, 1005);
    CheckText(Joined(ListItems(port)), "COM 1|COM 2|COM 3|COM 4|COM 5|COM 6|COM 7|COM 8",
              "port list 1004");
    CheckText(Joined(ListItems(baud)), "115200|57600|38400|19200|9600", "speed list 1005");
    CheckText(ItemText(main, 1004), "COM 1", "port selection");
    CheckText(ItemText(main, 1005), "115200", "speed selection");

    // A label names the control beside it, a group box the edit or list in it
    // that no label names; a field's text, an edit's and a list's selection are their values.
    CheckHeard(main,
               {{1000, "File to Load", ""},
                {1001, "Choose the file to load", ""},
                {1002, "<File Firm>", ""},
                {1003, "<File Version>", ""},
                {1004, "Serial Port", "COM 1"},
                {1005, "Speed", "115200"},
                {1006, "Status", " No Connection"},
                {1007, "Firmware", ""},
                {1008, "Version", ""},
                {1009, "CONNECT", ""},
                {1010, "Load progress", "0%"},
                {1011, "Unable to Open Com port", ""},
                {1012, "Unit", ""},
                {1013, "Brennic Tolvane", ""},
                {1, "Quit", ""}},
               "main window");
    // Adds to the per-control list: every unnumbered label must also be named by its own text.
    CheckLabelsHeard(main, "main window");

    // Pale yellow (255, 255, 200) behind the status fields, the platform's colours elsewhere.
    for (const int id : {1002, 1003, 1006, 1007, 1008, 1011, 1012}) {
        // Samples the screen, so the main window must be in front and unobscured while this runs.
        const COLORREF c = ColourInside(GetDlgItem(main, id));
        Check(c == RGB(255, 255, 200),
              "field " + std::to_string(id) + " is pale yellow (" + std::to_string(GetRValue(c)) +
                  "," + std::to_string(GetGValue(c)) + "," + std::to_string(GetBValue(c)) + ")");
    }
    // The edit field serves as the contrast: it must not take the status fields' background.
    const COLORREF face = ColourInside(GetDlgItem(main, 1000));
    Check(face != RGB(255, 255, 200), "edit 1000 keeps the platform's colour");

    // The About item of the window's menu is command 16; 16 to 31 all open the box.
    PostMessageW(main, WM_SYSCOMMAND, 16 + 5, 0);
    // Control 1016 identifies the About box among dialogs owned by the main window.
    HWND about = OwnedDialog(p, main, [](HWND h) { return GetDlgItem(h, 1016) != nullptr; });
    Check(about != nullptr, "system command 21 opens the About box");
    if (about != nullptr) {
        CheckText(WindowText(about), "Brennic Tolvane", "About box caption");
        CheckText(ItemText(about, 1016), "Brennic Tolvane  V 1.50", "About box 1016");
        CheckText(LabelTexts(about), "Copyright (C) 2026 Brennic", "About box notice");
        CheckText(ItemText(about, 1), "OK", "About box button");
        CheckHeard(
            about,
            {{1017, "Brennic Tolvane", ""}, {1016, "Brennic Tolvane  V 1.50", ""}, {1, "OK", ""}},
            "About box");
        CheckLabelsHeard(about, "About box");
        // A modal box disables its owner, so this shows the box was opened modally.
        Check(IsWindowEnabled(main) == FALSE, "the main window waits while the About box is open");
        Click(about, 1);
        Check(WaitFor([&] { return IsWindow(about) == FALSE && IsWindowEnabled(main) != FALSE; }),
              "OK closes the About box");
    }

    // The About box is closed by now, so the main window can take the click.
    Click(main, 1);
    Check(WaitExit(p), "Quit ends the program");
    // Read only after WaitExit succeeded, while the process handle is still held.
    Check(p.Status() == 0, "exit status 0 without a load asked for: " + std::to_string(p.Status()));

    // A load asked for on the command line that cannot start: the window stays
    // with the reason, and the exit status tells the calling program why (3).
    Program failed = Start(exe, "- c4 fZ:\\nowhere\\BRNR15M01.bin");
    // A new process: the earlier one has ended, and Start points g_program at the new one.
    main = MainWindow(failed);
    // Only the part after the last backslash appears in the field.
    CheckText(ItemText(main, 1000), "BRNR15M01.bin", "file name 1000 in the automatic mode");
    Check(WaitFor([&] { return ItemText(main, 1011) == "Unable to Open Com port"; }),
          "automatic mode without a port: \"Unable to Open Com port\"");
    // The close box's way: WM_CLOSE, which the dialog manager makes Cancel.
    PostMessageW(main, WM_CLOSE, 0, 0);
    // Closing by message reaches the program the same way the close box would.
    Check(WaitExit(failed), "closing the window ends the program");
    Check(failed.Status() == 3,
          "exit status 3 when the port did not open: " + std::to_string(failed.Status()));
    return g_failures;
}

// Answers every message box with OK until the program ends; returns their texts.
std::vector<std::string> AnswerQuestions(const Program& p, HWND main, int* maxProgress) {
    // Message boxes are answered in the order they are found and recorded by their text.
    std::vector<std::string> questions;
    // The progress bar is sampled on each pass; *maxProgress keeps the highest position seen while
    // the program ran.
    HWND progress = GetDlgItem(main, 1010);
    // Three minutes for the whole load; past that the driver aborts, naming the main status text.
    const auto end = Clock::now() + std::chrono::minutes(3);
    while (p.Running()) {
        if (Clock::now() > end) {
            Abort("the load did not end; main status " + Shown(ItemText(main, 1011)));
        }
        const auto pos = static_cast<int>(SendMessageW(progress, PBM_GETPOS, 0, 0));
        *maxProgress = std::max(*maxProgress, pos);
        for (HWND h : WindowsOf(p.pi.dwProcessId)) {
            // A message box is recognised by four things together: its owner, the dialog class, a
            // static with id 0xFFFF (the message text) and the caption "tolvane".
            if (GetWindow(h, GW_OWNER) == main && ClassOf(h) == "#32770" &&
                GetDlgItem(h, 0xFFFF) != nullptr && WindowText(h) == "tolvane") {
                questions.push_back(ItemText(h, 0xFFFF));
                // Posted as the OK command, as pressing the button would. Waiting for the box to
                // close keeps it from being answered twice on the next pass.
                PostMessageW(h, WM_COMMAND, tolvane::win::kIdOk, 0);
                WaitFor([&] { return IsWindow(h) == FALSE; });
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return questions;
}

// Control numbers of the platform's open-file dialog.
constexpr int kFileTypeList = 0x470;  // cmb1
// The newer dialog has a combo box for the name; older layouts have a plain edit, which
// FileNameBox falls back to.
constexpr int kFileNameBox = 0x47C;   // cmb13
constexpr int kFileNameEdit = 0x480;  // edt1

// Gives the name field of either dialog layout, or null when neither control exists.
HWND FileNameBox(HWND dlg) {
    HWND h = GetDlgItem(dlg, kFileNameBox);
    return h != nullptr ? h : GetDlgItem(dlg, kFileNameEdit);
}

// Matched by caption, since the picture buttons carry no distinctive text.
HWND LoadWhatDialog(const Program& p, HWND main) {
    return OwnedDialog(p, main, [](HWND h) { return WindowText(h) == "What to Load"; });
}

// The file-type list identifies the open-file dialog among the main window's owned dialogs.
HWND FileDialog(const Program& p, HWND main) {
    return OwnedDialog(p, main, [](HWND h) { return GetDlgItem(h, kFileTypeList) != nullptr; });
}

int Interactive(const std::string& exe, const std::string& args, const std::string& file) {
    // The arguments are expected to select a port with a unit, so the program connects by itself.
    Program p = Start(exe, args);
    HWND main = MainWindow(p);

    // With a unit on COM 1 the "What to Load" dialog opens by itself.
    HWND what = LoadWhatDialog(p, main);
    // Without the dialog nothing else can be driven, so the run aborts, showing the main status
    // for the reason.
    if (what == nullptr) {
        Abort("\"What to Load\" did not open; main status " + Shown(ItemText(main, 1011)));
    }
    CheckText(ItemText(main, 1006), " Connected", "status 1006 once the unit answered");
    CheckText(ItemText(main, 1011), "Good Response", "main status 1011");
    CheckText(LabelTexts(what), "Load New Program Version|Load New Preset File",
              "\"What to Load\" labels");
    for (const int id : {1014, 1015}) {
        HWND b = GetDlgItem(what, id);
        // BS_BITMAP marks a picture button. BM_GETIMAGE returning non-null shows a bitmap was
        // actually set on it.
        const auto style = static_cast<DWORD>(GetWindowLongW(b, GWL_STYLE));
        Check((style & BS_BITMAP) != 0 && SendMessageW(b, BM_GETIMAGE, IMAGE_BITMAP, 0) != 0,
              "picture button " + std::to_string(id) + " shows its bitmap");
    }
    // The button shows a picture, yet its window text remains. The accessible name is checked
    // separately below.
    CheckText(ItemText(what, 1015), "OK", "1015's hidden text");
    CheckHeard(what, {{1014, "Load New Program Version", ""}, {1015, "Load New Preset File", ""}},
               "\"What to Load\"");
    Check(IsWindowEnabled(main) == FALSE, "the main window waits while \"What to Load\" is open");

    // Escape leaves it without a choice: presets are offered.
    PostMessageW(GetDlgItem(what, 1015), WM_KEYDOWN, VK_ESCAPE, 0);
    // Escape was posted to a button of the dialog; the file dialog that follows must offer
    // presets.
    HWND open = FileDialog(p, main);
    if (open == nullptr) {
        Abort("no file dialog after Escape");
    }
    // The unit is the simulated R15: its preset prefix is BRNR15.
    CheckText(ItemText(open, kFileTypeList), "Presets (BRNR15R*.bin)",
              "after Escape the file dialog offers presets");
    CheckText(WindowText(FileNameBox(open)), "BRNR15R*.bin", "initial name for presets");
    // Cancel as a command, the same as pressing the dialog's Cancel button.
    PostMessageW(open, WM_COMMAND, tolvane::win::kIdCancel, 0);
    Check(WaitFor([&] { return IsWindow(open) == FALSE; }), "the file dialog is cancelled");
    // The file name field stays empty, as it was before the dialog opened.
    CheckText(ItemText(main, 1000), "", "a cancelled file dialog leaves the file name");

    // "..." again, and this time a program.
    Check(WaitFor([&] { return IsWindowEnabled(GetDlgItem(main, 1001)) != FALSE; }),
          "browse 1001 enabled while a unit is connected");
    // Waits first for the button to be enabled, because a click on a disabled button does nothing
    // and the dialog search would time out.
    Click(main, 1001);
    what = LoadWhatDialog(p, main);
    if (what == nullptr) {
        Abort("\"...\" did not open \"What to Load\"");
    }
    // The program button leads to a file dialog for programs, not presets.
    Click(what, 1014);
    open = FileDialog(p, main);
    if (open == nullptr) {
        Abort("no file dialog after the program button");
    }
    CheckText(ItemText(open, kFileTypeList), "Programs (BRNR15M*.bin)",
              "the program button offers programs");
    CheckText(WindowText(FileNameBox(open)), "BRNR15M*.bin", "initial name for programs");
    // Sent, not posted, so the name is in the field before OK is pressed; the wide string lives
    // until SendMessageW returns.
    SendMessageW(FileNameBox(open), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(file).c_str()));
    PostMessageW(open, WM_COMMAND, tolvane::win::kIdOk, 0);
    Check(WaitFor([&] { return IsWindow(open) == FALSE; }), "the file dialog takes the file");

    // Drops everything up to the last slash or backslash. For example, "C:\\files\\x.bin" gives
    // "x.bin". Without a separator, npos + 1 wraps to 0 and the whole text is kept.
    const std::string name = file.substr(file.find_last_of("\\/") + 1);
    // The button text changes once a valid file has been taken, which shows the program accepted
    // it.
    Check(WaitFor([&] { return ItemText(main, 1009) == "Load Now"; }), "1009 becomes \"Load Now\"");
    CheckText(ItemText(main, 1000), name, "file name 1000");
    // The values follow what the fields show.
    CheckHeard(main, {{1000, "File to Load", "BRNR15M01.bin"}, {1006, "Status", " Connected"}},
               "main window");
    // Printed for information only; these values depend on the file and are not checked.
    std::printf("INFO 1002 %s, 1003 %s\n", Shown(ItemText(main, 1002)).c_str(),
                Shown(ItemText(main, 1003)).c_str());
    // A disabled button would make the click below do nothing, and the load wait would only time
    // out.
    if (IsWindowEnabled(GetDlgItem(main, 1009)) == FALSE) {
        Check(false, "\"Load Now\" enabled for a valid file");
        Abort("no load without \"Load Now\"");
    }

    // Starts the load. From here AnswerQuestions keeps the driver busy until the program ends.
    Click(main, 1009);
    int maxProgress = 0;
    const std::vector<std::string> questions = AnswerQuestions(p, main, &maxProgress);
    // The exact list of questions answered, joined with "|"; an extra or missing question fails
    // it.
    CheckText(Joined(questions), "Confirm Load New Program", "questions asked (captioned tolvane)");
    std::printf("INFO highest progress seen: %d\n", maxProgress);
    // AnswerQuestions returns only once the process has stopped, so this wait normally succeeds at
    // once.
    Check(WaitExit(p), "the program ends after the load");
    Check(p.Status() == 0, "exit status 0: " + std::to_string(p.Status()));
    return g_failures;
}

int Autoload(const std::string& exe, const std::string& args, const std::string& name) {
    // With the arguments of the automatic mode, the program loads on its own and ends with a
    // status.
    Program p = Start(exe, args);
    HWND main = MainWindow(p);
    CheckText(ItemText(main, 1000), name, "file name 1000 (after the last backslash)");
    // Three minutes for the load. The main status text is printed if it does not end by then.
    if (!WaitExit(p, 180000)) {
        Abort("the load did not end; main status " + Shown(ItemText(main, 1011)));
    }
    Check(p.Status() == 0, "exit status 0: " + std::to_string(p.Status()));
    return g_failures;
}

// The screen under a window's frame as a 24-bit BMP file.
bool SaveWindowPicture(HWND h, const std::string& path) {
    // Copies the screen pixels under the window's rectangle. Windows in front of it or off screen
    // appear as they are on the screen.
    RECT r{};
    GetWindowRect(h, &r);
    const int w = r.right - r.left;
    const int ht = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A positive height makes a bottom-up bitmap, which is the row order the BMP file format
    // stores, so the bits are written unchanged.
    bi.bmiHeader.biHeight = ht;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    // Copies from the screen at the window's position into the section selected into the memory
    // context.
    BitBlt(mem, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
    // Makes sure GDI has finished the copy before the section's bits are read directly.
    GdiFlush();
    // Each 24-bit row is padded to a multiple of four bytes. For a width of 101, 303 bytes round
    // up to 304.
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(ht);
    BITMAPFILEHEADER fh{};
    // The two-byte BMP signature, written as a little-endian number.
    fh.bfType = 0x4D42;
    // At 24 bits there is no palette, so the pixels follow the two headers directly.
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + size;
    bool ok = false;
    if (FILE* f = _wfopen(Wide(path).c_str(), L"wb")) {
        // The file is good only if all three parts are written in full.
        ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 &&
             std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, size, 1, f) == 1;
        std::fclose(f);
    }
    // The original object is put back before the section is deleted, since a bitmap still selected
    // into a context should not be deleted.
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

void Picture(HWND h, const std::string& dir, const std::string& name) {
    // Time to paint: the window's own pace, not a check.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Built with a backslash, so `dir` is taken as a Windows path without a trailing separator.
    Check(SaveWindowPicture(h, dir + "\\" + name + ".bmp"), "picture " + name);
}

int Screenshots(const std::string& exe, const std::string& dir, const std::string& idleArgs,
                const std::string& loadArgs) {
    {
        // First run: the idle arguments must bring up "What to Load" by themselves, as a unit on
        // the port would.
        Program p = Start(exe, idleArgs);
        HWND main = MainWindow(p);
        HWND what = LoadWhatDialog(p, main);
        if (what == nullptr) {
            Abort("\"What to Load\" did not open");
        }
        // The dialog stands centred over the main window: the main window's frame holds both.
        Picture(main, dir, "win-what-to-load");
        // Choosing the program button opens the file dialog, which is pictured on its own.
        Click(what, 1014);
        HWND open = FileDialog(p, main);
        if (open == nullptr) {
            Abort("no file dialog");
        }
        Picture(open, dir, "win-open-file");
        PostMessageW(open, WM_COMMAND, tolvane::win::kIdCancel, 0);
        WaitFor([&] { return IsWindow(open) == FALSE; });
        // Taken after the file dialog closed, so the main window is shown alone.
        Picture(main, dir, "win-main-idle");
        // The port list's tooltip: the device that "COM n" opens.
        RECT list{};
        // Screen coordinates of the port list, used to place the mouse over its centre.
        GetWindowRect(GetDlgItem(main, 1004), &list);
        SetCursorPos((list.left + list.right) / 2, (list.top + list.bottom) / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A second position a few pixels off gives another mouse move over the control. The longer
        // wait then lets the tooltip appear before the picture.
        SetCursorPos((list.left + list.right) / 2 + 2, (list.top + list.bottom) / 2 + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        Picture(main, dir, "win-tooltip");
        // Dropped down, the list shows the tooltip of the item under the mouse.
        SendMessageW(GetDlgItem(main, 1004), CB_SHOWDROPDOWN, TRUE, 0);
        // The dropped-down list is a separate window of class "ComboLBox" belonging to the
        // program. If it is not found within 5 seconds, the list picture is skipped.
        HWND dropped = FindWindowOf(
            p, [](HWND h) { return ClassOf(h) == "ComboLBox"; }, 5000);
        if (dropped != nullptr) {
            RECT items{};
            GetWindowRect(dropped, &items);
            const auto itemHeight = static_cast<int>(SendMessageW(dropped, LB_GETITEMHEIGHT, 0, 0));
            const int x = (items.left + items.right) / 2;
            // With item height h, the third item spans 2h to 3h, so 5h/2 is its middle; for h = 16
            // that is 40 pixels below the list's top.
            const int y = items.top + itemHeight * 5 / 2;  // the third item
            // As with the closed list, the mouse arrives in two moves so the item under it
            // registers a hover.
            SetCursorPos(x, y - 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SetCursorPos(x, y);
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            Picture(main, dir, "win-list-item-tooltip");
            SendMessageW(GetDlgItem(main, 1004), CB_SHOWDROPDOWN, FALSE, 0);
        }
        // Moves the mouse away so no tooltip is over the About box picture.
        SetCursorPos(0, 0);
        // The plain About command, unlike the 21 that Window sends.
        PostMessageW(main, WM_SYSCOMMAND, 16, 0);
        HWND about = OwnedDialog(p, main, [](HWND h) { return GetDlgItem(h, 1016) != nullptr; });
        if (about != nullptr) {
            Picture(about, dir, "win-about");
            Click(about, 1);
            WaitFor([&] { return IsWindow(about) == FALSE; });
        }
        // The first program must be gone before the second starts, so it is quit and awaited.
        Click(main, 1);
        WaitExit(p);
    }
    {
        // Second run: the load arguments start a load by themselves.
        Program p = Start(exe, loadArgs);
        HWND main = MainWindow(p);
        HWND progress = GetDlgItem(main, 1010);
        // An eighth of the way.
        WaitFor([&] {
            // PBM_GETRANGE with FALSE returns the upper limit of the bar's range.
            const auto high = static_cast<int>(SendMessageW(progress, PBM_GETRANGE, FALSE, 0));
            const auto pos = static_cast<int>(SendMessageW(progress, PBM_GETPOS, 0, 0));
            // An eighth of the range reached: with a limit of 100, position 13 qualifies (104 ≥
            // 100) and 12 does not (96). An ended program also ends the wait, so the picture never
            // waits for the full limit.
            return (high > 0 && pos * 8 >= high) || !p.Running();
        });
        Picture(main, dir, "win-main-loading");
        // The load is cut short deliberately, since only the picture is wanted. The status given
        // here is not checked.
        TerminateProcess(p.pi.hProcess, 0);
        WaitExit(p);
    }
    return g_failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The program's accessible objects reach this one through COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Arguments are turned into UTF-8 so paths and names travel through the same std::string
    // helpers as the window texts.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(Utf8(argv[i]));
    }
    // Each mode is chosen by its name and exact argument count. Anything else prints the usage and
    // returns 100.
    if (args.size() == 2 && args[0] == "window") {
        return Window(args[1]);
    }
    if (args.size() == 4 && args[0] == "interactive") {
        return Interactive(args[1], args[2], args[3]);
    }
    if (args.size() == 5 && args[0] == "screenshots") {
        return Screenshots(args[1], args[2], args[3], args[4]);
    }
    if (args.size() == 4 && args[0] == "autoload") {
        return Autoload(args[1], args[2], args[3]);
    }
    std::fprintf(stderr,
                 "usage: tolvane-driver window EXE | interactive EXE ARGS FILE | "
                 "autoload EXE ARGS NAME\n");
    return 100;
}

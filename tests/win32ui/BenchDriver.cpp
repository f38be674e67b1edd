// Drives tolvane-bench.exe from outside, as a person (or a screen reader)
// would, and checks what its rows say. Every row is read through the
// platform's accessibility interface from this process: the list's items,
// each named by its port with the other cells in its description.
//
//   bench-driver outcomes EXE ARGS PORT=RESULT...
//        Start; a question (if one comes) is answered OK only once another
//        row has moved on while its box was open; at the end each PORT's
//        Result cell starts with RESULT (?PORT: a question came for PORT;
//        record=TEXT: the record's line starts with TEXT); a loaded row's
//        progress reads "100%", and the counts line reads as the bench
//        session words it for every window (the Qt window's test holds it
//        to the same form); the counts and the record are shown.
//   bench-driver finish EXE ARGS PORT     a station: Finish once PORT loads; that
//                                         load ends loaded and the run ends
//   bench-driver stop EXE ARGS PORT       Stop once PORT loads: it ends stopped by
//                                         the operator before a block;
//                                         Retry failed then loads it
//   bench-driver close EXE ARGS PORT      close during PORT's load: the question,
//                                         then the window ends once the ports are back,
//                                         with a stopped load's status (7)
//   bench-driver keyboard EXE ARGS KEEP DROP   keys only: DROP's box cleared with
//                                         Space, Start with Enter; KEEP loads, DROP is
//                                         left alone
//   bench-driver adapter EXE ARGS PORT LINK    the script makes LINK when asked, and
//                                         removes it: PORT's row comes and goes
//   bench-driver bench EXE ARGS           8 units: the figures of the window's thread
//   bench-driver screenshots EXE ARGS FILE.bmp   the window mid-run
//
// Prints one line per check; the exit status is the number of failed checks,
// or 100 and up when the program could not be driven.

// clang-format off
#include "platform/win32/WindowsHeader.h"
#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The window's controls (src/ui/win32/BenchWindow.cpp).
constexpr int kIdRows = 1014;
constexpr int kIdStart = 1015;
constexpr int kIdFinish = 1016;
constexpr int kIdStop = 1017;
constexpr int kIdRetryFailed = 1018;
constexpr int kIdCounts = 1019;
constexpr int kIdRecord = 1020;

int g_failures = 0;
HANDLE g_program = nullptr;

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

std::wstring Wide(const std::string& s) {
    if (s.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) {
        ++g_failures;
    }
}

void Note(const std::string& what) {
    std::printf("     %s\n", what.c_str());
    std::fflush(stdout);
}

[[noreturn]] void Abort(const std::string& why) {
    std::printf("ABORT %s\n", why.c_str());
    if (g_program != nullptr) {
        TerminateProcess(g_program, 99);
    }
    std::fflush(stdout);
    std::exit(100 + g_failures);
}

// Waits up to `limitMs` for `found`; generous: only a hang should fail.
bool WaitFor(const std::function<bool()>& found, int limitMs = 120000) {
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
    const auto length = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const auto got = static_cast<int>(
        SendMessageW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return Utf8(text);
}

struct Program {
    PROCESS_INFORMATION pi{};
    DWORD Status() const {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
    bool Running() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
};

Program Start(const std::string& exe, const std::string& args) {
    Program p;
    std::wstring line = L"\"" + Wide(exe) + L"\"";
    if (!args.empty()) {
        line += L" ";
        line += Wide(args);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &p.pi)) {
        Abort("cannot start " + exe);
    }
    g_program = p.pi.hProcess;
    return p;
}

// A visible top-level window of the program that `match` accepts.
HWND FindWindowOf(const Program& p, const std::function<bool(HWND)>& match, int limitMs = 120000) {
    struct Search {
        DWORD pid;
        const std::function<bool(HWND)>* match;
        HWND found;
    } search{p.pi.dwProcessId, &match, nullptr};
    WaitFor(
        [&] {
            EnumWindows(
                [](HWND h, LPARAM lp) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(lp);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(h, &owner);
                    if (owner == s->pid && IsWindowVisible(h) && (*s->match)(h)) {
                        s->found = h;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr || !p.Running();
        },
        limitMs);
    return search.found;
}

HWND BenchWindowOf(const Program& p) {
    const HWND main = FindWindowOf(
        p, [](HWND h) { return WindowText(h) == "Tolvane Bench" && GetDlgItem(h, kIdRows); });
    if (main == nullptr) {
        Abort("the bench window did not appear");
    }
    return main;
}

// A message box owned by the bench window; nullptr when none is open.
HWND MessageBoxOf(const Program& p, HWND main, int limitMs) {
    return FindWindowOf(
        p,
        [&](HWND h) {
            wchar_t cls[16] = {};
            GetClassNameW(h, cls, 16);
            return GetWindow(h, GW_OWNER) == main && std::wstring(cls) == L"#32770";
        },
        limitMs);
}

// The text of a message box: its static that is no icon.
std::string BoxText(HWND box) {
    std::string text;
    for (HWND h = GetWindow(box, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        const std::string t = WindowText(h);
        if (std::wstring(cls) == L"Static" && t.size() > text.size()) {
            text = t;
        }
    }
    return text;
}

void Click(HWND main, int id) {
    PostMessageW(GetDlgItem(main, id), BM_CLICK, 0, 0);
}

bool Enabled(HWND main, int id) {
    return IsWindowEnabled(GetDlgItem(main, id)) != FALSE;
}

// ---- A row as a screen reader hears it ----
struct Row {
    std::string name;                          // the port cell
    std::map<std::string, std::string> cells;  // by the column's accessible name
    bool checked = false;
    std::string description;
};

std::string Spoken(BSTR text) {
    std::string s = text != nullptr ? Utf8(std::wstring(text, SysStringLen(text))) : std::string();
    SysFreeString(text);
    return s;
}

constexpr const char* kCells[] = {"Unit", "State", "Progress", "Result", "Time"};

// "Unit: R15; State: ...; Result: failed: x; partly written" into its cells:
// each column's name starts a cell, in column order; a cell may hold "; ".
std::map<std::string, std::string> CellsOf(const std::string& description) {
    std::map<std::string, std::string> cells;
    std::vector<std::pair<std::size_t, std::string>> starts;
    std::size_t from = 0;
    for (const char* name : kCells) {
        const std::string key = std::string(name) + ": ";
        std::size_t at = description.rfind(key, 0) == 0 && from == 0 ? 0 : std::string::npos;
        if (at == std::string::npos) {
            at = description.find("; " + key, from);
            if (at != std::string::npos) {
                at += 2;
            }
        }
        if (at != std::string::npos) {
            starts.emplace_back(at, name);
            from = at + key.size();
        }
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t begin = starts[i].first + starts[i].second.size() + 2;
        const std::size_t end =
            i + 1 < starts.size() ? starts[i + 1].first - 2 : description.size();
        cells[starts[i].second] = description.substr(begin, end - begin);
    }
    return cells;
}

IAccessible* ListObject(HWND main) {
    IAccessible* acc = nullptr;
    if (FAILED(AccessibleObjectFromWindow(GetDlgItem(main, kIdRows), OBJID_CLIENT,
                                          __uuidof(IAccessible), reinterpret_cast<void**>(&acc))) ||
        acc == nullptr) {
        Abort("no accessible object for the rows");
    }
    return acc;
}

std::vector<Row> ReadRows(HWND main) {
    IAccessible* acc = ListObject(main);
    LONG count = 0;
    acc->get_accChildCount(&count);
    std::vector<Row> rows;
    for (LONG i = 1; i <= count; ++i) {
        VARIANT child;
        VariantInit(&child);
        child.vt = VT_I4;
        child.lVal = i;
        Row r;
        BSTR text = nullptr;
        acc->get_accName(child, &text);
        r.name = Spoken(text);
        text = nullptr;
        acc->get_accDescription(child, &text);
        r.description = Spoken(text);
        r.cells = CellsOf(r.description);
        VARIANT state;
        VariantInit(&state);
        if (SUCCEEDED(acc->get_accState(child, &state)) && state.vt == VT_I4) {
            r.checked = (state.lVal & STATE_SYSTEM_CHECKED) != 0;
        }
        rows.push_back(r);
    }
    acc->Release();
    return rows;
}

// The row whose port cell starts with `port` ("COM3", "COM3, adapter").
const Row* RowOf(const std::vector<Row>& rows, const std::string& port) {
    for (const Row& r : rows) {
        if (r.name == port || r.name.rfind(port + ",", 0) == 0 ||
            r.name.rfind(port + " ", 0) == 0) {
            return &r;
        }
    }
    return nullptr;
}

int PercentOf(const Row* r) {
    if (r == nullptr) {
        return -1;
    }
    const auto found = r->cells.find("Progress");
    return found == r->cells.end() || found->second.empty() ? -1 : std::atoi(found->second.c_str());
}

void PrintRows(HWND main) {
    for (const Row& r : ReadRows(main)) {
        Note("row " + r.name + (r.checked ? " [x] " : " [ ] ") + r.description);
    }
    Note("counts: " + WindowText(GetDlgItem(main, kIdCounts)));
    Note("record: " + WindowText(GetDlgItem(main, kIdRecord)));
}

// Waits until the run under way has ended: Start can be pressed again.
bool WaitRunEnded(HWND main, int limitMs = 240000) {
    return WaitFor([&] { return Enabled(main, kIdStart) && !Enabled(main, kIdStop); }, limitMs);
}

bool WaitRunning(HWND main) {
    return WaitFor([&] { return Enabled(main, kIdStop); }, 30000);
}

bool WaitLoading(HWND main, const std::string& port, int atLeast) {
    return WaitFor([&] { return PercentOf(RowOf(ReadRows(main), port)) >= atLeast; });
}

std::string ResultOf(HWND main, const std::string& port) {
    const std::vector<Row> rows = ReadRows(main);
    const Row* r = RowOf(rows, port);
    if (r == nullptr) {
        return "<no row>";
    }
    const auto found = r->cells.find("Result");
    return found == r->cells.end() ? std::string() : found->second;
}

void CloseAndWait(const Program& p, HWND main) {
    PostMessageW(main, WM_CLOSE, 0, 0);
    Check(WaitForSingleObject(p.pi.hProcess, 60000) == WAIT_OBJECT_0, "the window closes");
}

// ---- Scenarios ----

int Outcomes(const std::string& exe, const std::string& args,
             const std::vector<std::string>& expected) {
    const Program p = Start(exe, args);
    const HWND main = BenchWindowOf(p);
    // The accessible names of the list, and every row before Start: checked, nothing run.
    {
        IAccessible* acc = ListObject(main);
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        acc->get_accName(self, &name);
        Check(Spoken(name) == "Ports", "the list is called \"Ports\"");
        acc->Release();
    }
    const auto ports = static_cast<std::size_t>(
        std::count_if(expected.begin(), expected.end(),
                      [](const std::string& e) { return e.rfind("COM", 0) == 0; }));
    Check(WaitFor([&] { return ReadRows(main).size() >= ports; }, 30000), "a row for every port");
    // The controls above and below the rows as a screen reader hears them.
    const struct {
        int id;
        const char* name;
        const char* valueStart;
    } heard[] = {
        {1002, "Image", "Z:\\"},
        {1004, "Image checked", "Program for R15, version 6, firmware 148: "},
        {1006, "Speed", "9600"},
        {1009, "Retries", "0"},
        {1013, "At a version question", "Ask"},
        {kIdCounts, "Counts", "Loaded: 0   Already current: 0   Failed: 0"},
        {kIdRecord, "Record", ""},  // what it says: record=
    };
    for (const auto& h : heard) {
        IAccessible* acc = nullptr;
        AccessibleObjectFromWindow(GetDlgItem(main, h.id), OBJID_CLIENT, __uuidof(IAccessible),
                                   reinterpret_cast<void**>(&acc));
        if (acc == nullptr) {
            Check(false, std::string(h.name) + ": no accessible object");
            continue;
        }
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR text = nullptr;
        acc->get_accName(self, &text);
        const std::string name = Spoken(text);
        text = nullptr;
        acc->get_accValue(self, &text);
        const std::string value = Spoken(text);
        acc->Release();
        Check(name == h.name && value.rfind(h.valueStart, 0) == 0,
              "heard \"" + name + "\" = \"" + value + "\"");
    }
    Check(!Enabled(main, kIdStop) && !Enabled(main, kIdFinish), "nothing runs before Start");
    Click(main, kIdStart);
    Check(WaitRunning(main), "Start starts a run");

    // A question: the other rows go on while its box is open.
    std::vector<std::string> asked;
    while (!WaitFor([&] { return !Enabled(main, kIdStop); }, 200)) {
        const HWND box = MessageBoxOf(p, main, 0);
        if (box == nullptr) {
            continue;
        }
        const std::string text = BoxText(box);
        asked.push_back(text.substr(0, text.find(':')));
        Note("question: " + text);
        Check(text.rfind("COM", 0) == 0 && text.find(": ") != std::string::npos,
              "the question names its port");
        std::map<std::string, int> before;
        for (const Row& r : ReadRows(main)) {
            before[r.name] = PercentOf(&r);
        }
        const bool movedOn = WaitFor(
            [&] {
                for (const Row& r : ReadRows(main)) {
                    if (r.name.rfind(asked.back(), 0) != 0 && PercentOf(&r) > before[r.name]) {
                        return true;
                    }
                }
                return false;
            },
            60000);
        Check(movedOn, "another unit's load goes on while the question waits");
        PostMessageW(box, WM_COMMAND, tolvane::win::kIdOk, 0);
    }
    Check(WaitRunEnded(main), "the run ends");
    Note(std::to_string(asked.size()) + " questions answered OK");
    PrintRows(main);
    int loaded = 0;
    int current = 0;
    int failed = 0;
    for (const std::string& e : expected) {
        const std::size_t eq = e.find('=');
        const std::string want = eq == std::string::npos ? std::string() : e.substr(eq + 1);
        if (e.rfind("COM", 0) != 0) {
            continue;
        }
        loaded += want == "loaded" ? 1 : 0;
        current += want == "already current" ? 1 : 0;
        failed += want.rfind("failed: ", 0) == 0 ? 1 : 0;
        if (want == "loaded") {
            const Row* r = RowOf(ReadRows(main), e.substr(0, eq));
            const std::string progress =
                r != nullptr && r->cells.count("Progress") != 0 ? r->cells.at("Progress") : "";
            Check(progress == "100%", e.substr(0, eq) + "'s progress reads \"" + progress + "\"");
        }
    }
    // Units per hour once three units have ended, with the time it is measured over.
    const std::string counts = WindowText(GetDlgItem(main, kIdCounts));
    const std::string rate =
        loaded + current + failed >= 3 ? "   Units per hour: \\d+ \\(over \\d+ (s|min)\\)" : "";
    const std::regex countsForm(
        "Loaded: " + std::to_string(loaded) + "   Already current: " + std::to_string(current) +
        "   Failed: " + std::to_string(failed) + rate + "   Elapsed: \\d+:\\d\\d:\\d\\d");
    Check(std::regex_match(counts, countsForm), "the counts line reads \"" + counts + "\"");
    for (const std::string& e : expected) {
        if (e.rfind("record=", 0) == 0) {
            const std::string got = WindowText(GetDlgItem(main, kIdRecord));
            Check(got.rfind(e.substr(7), 0) == 0, "the record line reads \"" + got + "\"");
            continue;
        }
        if (e.rfind('?', 0) == 0) {
            Check(std::find(asked.begin(), asked.end(), e.substr(1)) != asked.end(),
                  "a question came for " + e.substr(1));
            continue;
        }
        const std::size_t eq = e.find('=');
        const std::string port = e.substr(0, eq);
        const std::string want = e.substr(eq + 1);
        const std::string got = ResultOf(main, port);
        Check(got.rfind(want, 0) == 0, port + " reads \"" + got + "\" (want \"" + want + "...\")");
    }
    CloseAndWait(p, main);
    Note("exit status " + std::to_string(p.Status()));
    return g_failures;
}

// Finish, Stop or a close while `port` loads.
int Interrupt(const std::string& how, const std::string& exe, const std::string& args,
              const std::string& port) {
    const Program p = Start(exe, args);
    const HWND main = BenchWindowOf(p);
    Click(main, kIdStart);
    Check(WaitRunning(main), "Start starts a run");
    Check(WaitLoading(main, port, 5), port + " loads");
    if (how == "finish") {
        Click(main, kIdFinish);
        Check(WaitFor([&] {
                  return WindowText(GetDlgItem(main, kIdCounts)).find("Finishing") !=
                         std::string::npos;
              }),
              "the counts say the bench finishes");
        Check(WaitRunEnded(main), "the run ends after the load under way");
        PrintRows(main);
        Check(ResultOf(main, port) == "loaded", port + "'s load under way ended loaded");
        CloseAndWait(p, main);
    } else if (how == "stop") {
        Click(main, kIdStop);
        Check(WaitRunEnded(main, 60000), "the run ends soon after Stop");
        PrintRows(main);
        const std::string result = ResultOf(main, port);
        Check(result.rfind("stopped by the operator before block ", 0) == 0 &&
                  result.find("; partly written") != std::string::npos,
              port + " ends stopped by the operator: \"" + result + "\"");
        // The stopped unit is taken again, and loads to its end.
        Check(WaitFor([&] { return Enabled(main, kIdRetryFailed); }, 10000),
              "Retry failed can be pressed");
        Click(main, kIdRetryFailed);
        Check(WaitRunning(main), "Retry failed starts a run");
        Check(WaitRunEnded(main), "the run ends");
        Check(ResultOf(main, port) == "loaded", port + " loaded on its retry");
        CloseAndWait(p, main);
    } else {
        PostMessageW(main, WM_CLOSE, 0, 0);
        const HWND box = MessageBoxOf(p, main, 30000);
        Check(box != nullptr &&
                  BoxText(box) == "Loads are under way. Stop them between frames and close?",
              "closing during loads asks first");
        if (box != nullptr) {
            PostMessageW(box, WM_COMMAND, tolvane::win::kIdOk, 0);
        }
        Check(WaitForSingleObject(p.pi.hProcess, 60000) == WAIT_OBJECT_0,
              "the window ends once the loads have stopped");
        Check(p.Status() == 7,
              "a stopped load's status, no signal's: " + std::to_string(p.Status()));
    }
    return g_failures;
}

// A key pressed and released on the control that has the keyboard.
void Key(HWND main, WORD vk) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info);
    const HWND target = info.hwndFocus != nullptr ? info.hwndFocus : main;
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
    PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | (3u << 30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

HWND Focused(HWND main) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info);
    return info.hwndFocus;
}

int Keyboard(const std::string& exe, const std::string& args, const std::string& keep,
             const std::string& drop) {
    const Program p = Start(exe, args);
    const HWND main = BenchWindowOf(p);
    const HWND list = GetDlgItem(main, kIdRows);
    Check(WaitFor([&] { return RowOf(ReadRows(main), drop) != nullptr; }, 30000),
          "a row for " + drop);
    Check(WaitFor([&] { return Focused(main) == GetDlgItem(main, kIdStart); }, 10000),
          "the keyboard starts on Start when an image is given");
    // Tab forward to the rows.
    for (int i = 0; i < 20 && Focused(main) != list; ++i) {
        Key(main, VK_TAB);
    }
    Check(Focused(main) == list, "Tab reaches the rows");
    // Down to the row to leave out, Space clears its box.
    Key(main, VK_HOME);
    for (int i = 0; i < 16; ++i) {
        const auto focused = static_cast<int>(
            SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        const std::vector<Row> rows = ReadRows(main);
        if (focused >= 0 && focused < static_cast<int>(rows.size()) &&
            RowOf({rows[static_cast<std::size_t>(focused)]}, drop) != nullptr) {
            break;
        }
        Key(main, VK_DOWN);
    }
    Key(main, VK_SPACE);
    Check(WaitFor([&] { return !RowOf(ReadRows(main), drop)->checked; }, 10000),
          "Space clears " + drop + "'s box");
    Check(RowOf(ReadRows(main), keep)->checked, keep + "'s box stays checked");
    Key(main, VK_RETURN);
    Check(WaitRunning(main), "Enter starts the run");
    Check(WaitRunEnded(main), "the run ends");
    PrintRows(main);
    Check(ResultOf(main, keep) == "loaded", keep + " loaded");
    Check(ResultOf(main, drop).empty(), drop + " was left alone");
    CloseAndWait(p, main);
    return g_failures;
}

// Asks the test's script to plug the adapter in or pull it out (LINK.plug,
// LINK.pull: it makes or removes LINK, then removes the request).
bool AskScript(const std::string& link, const char* what) {
    const std::wstring request = Wide(link + what);
    const HANDLE h = CreateFileW(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return WaitFor([&] { return GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES; },
                   30000);
}

int Adapter(const std::string& exe, const std::string& args, const std::string& port,
            const std::string& link) {
    const Program p = Start(exe, args);
    const HWND main = BenchWindowOf(p);
    Check(WaitFor([&] { return ReadRows(main).size() > 0; }, 30000), "the rows are there");
    Check(RowOf(ReadRows(main), port) == nullptr,
          "no row for " + port + " while its adapter is out");
    Check(AskScript(link, ".plug"), "the adapter is plugged in");
    Check(WaitFor([&] { return RowOf(ReadRows(main), port) != nullptr; }, 30000), "its row comes");
    Check(AskScript(link, ".pull"), "the adapter is pulled out");
    Check(WaitFor([&] { return RowOf(ReadRows(main), port) == nullptr; }, 30000), "its row goes");
    PrintRows(main);
    CloseAndWait(p, main);
    return g_failures;
}

// The window's thread as the system accounts it: CPU time, and how long a
// message waits for it (a round trip of WM_NULL, which it answers at once).
int Bench(const std::string& exe, const std::string& args) {
    const Program p = Start(exe, args);
    const HWND main = BenchWindowOf(p);
    const DWORD tid = GetWindowThreadProcessId(main, nullptr);
    const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, tid);
    const auto cpuOf = [&] {
        FILETIME created, ended, kernel, user;
        GetThreadTimes(thread, &created, &ended, &kernel, &user);
        const auto n = [](FILETIME f) {
            return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
        };
        return static_cast<double>(n(kernel) + n(user)) / 1e7;
    };
    Check(WaitFor([&] { return ReadRows(main).size() >= 8; }, 30000), "8 rows");
    const double cpu0 = cpuOf();
    const auto t0 = Clock::now();
    Click(main, kIdStart);
    Check(WaitRunning(main), "Start starts a run");
    std::vector<double> waits;
    while (Enabled(main, kIdStop)) {
        const auto a = Clock::now();
        DWORD_PTR result = 0;
        SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        waits.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuOf() - cpu0;
    PrintRows(main);
    std::sort(waits.begin(), waits.end());
    const double worstMs = waits.empty() ? 0 : waits.back();
    const double p99Ms = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
    std::printf(
        "bench: run %.3f s; window thread CPU %.3f s = %.2f %% of a core; "
        "a message waits for the window at most %.1f ms (99 %% within %.1f ms) over %zu "
        "round trips\n",
        wall, cpu, 100 * cpu / wall, worstMs, p99Ms, waits.size());
    CloseAndWait(p, main);
    return g_failures;
}

bool SaveWindowPicture(HWND h, const std::string& path) {
    RECT r{};
    GetWindowRect(h, &r);
    const int w = r.right - r.left;
    const int ht = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = ht;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(ht);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + size;
    bool ok = false;
    if (FILE* f = _wfopen(Wide(path).c_str(), L"wb")) {
        ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 &&
             std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, size, 1, f) == 1;
        std::fclose(f);
    }
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// The window mid-run: some rows ended, some loading.
int Screenshot(const std::string& exe, const std::string& args, const std::string& file) {
    const Program p = Start(exe, args);
    const HWND main = BenchWindowOf(p);
    SetWindowPos(main, HWND_TOP, 0, 0, 1000, 420, SWP_SHOWWINDOW);
    Click(main, kIdStart);
    Check(WaitRunning(main), "Start starts a run");
    // Until a row has loaded and another still loads past a third.
    Check(WaitFor([&] {
              bool loaded = false;
              bool loading = false;
              for (const Row& r : ReadRows(main)) {
                  const auto result = r.cells.find("Result");
                  loaded = loaded || (result != r.cells.end() && result->second == "loaded");
                  loading = loading || (PercentOf(&r) >= 35 && PercentOf(&r) < 100);
              }
              return loaded && loading;
          }),
          "rows in several states");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Check(SaveWindowPicture(main, file), "picture " + file);
    Click(main, kIdStop);
    WaitRunEnded(main, 60000);
    CloseAndWait(p, main);
    return g_failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::string> a;
    for (int i = 1; i < argc; ++i) {
        a.push_back(Utf8(argv[i]));
    }
    const auto need = [&](std::size_t n) {
        if (a.size() < n) {
            Abort("usage: see the comment at the top of BenchDriver.cpp");
        }
    };
    need(3);
    const std::string& what = a[0];
    if (what == "outcomes") {
        return Outcomes(a[1], a[2], std::vector<std::string>(a.begin() + 3, a.end()));
    }
    if (what == "finish" || what == "stop" || what == "close") {
        need(4);
        return Interrupt(what, a[1], a[2], a[3]);
    }
    if (what == "keyboard") {
        need(5);
        return Keyboard(a[1], a[2], a[3], a[4]);
    }
    if (what == "adapter") {
        need(5);
        return Adapter(a[1], a[2], a[3], a[4]);
    }
    if (what == "bench") {
        return Bench(a[1], a[2]);
    }
    if (what == "screenshots") {
        need(4);
        return Screenshot(a[1], a[2], a[3]);
    }
    Abort("unknown scenario " + what);
}

// The board of a bench's rows on a terminal, redrawn in place.
#include "ui/console/UnitBoard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvane::console {

namespace {

// The rows are redrawn at most this often while loads go on.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr int kBarWidth = 20;

// Control bytes and DEL become '?', so text from a unit cannot move the cursor and break the
// redrawn rows.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        shown += b < 0x20 || b == 0x7F ? '?' : ch;
    }
    return shown;
}

// Always exactly `width` characters: cut first, then padded with spaces.
std::string Padded(const std::string& text, std::size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

}  // namespace

// Alone, "/dev/ttyUSB10" at width 11 cuts after the last '/' and gives "...ttyUSB10". With other
// ports the cut falls at the last separator inside the prefix shared with them, so the part that
// tells them apart stays. A tail still too long is cut at both ends.
std::string ShortenPort(const std::string& port, std::size_t width,
                        const std::vector<std::string>& all) {
    if (port.size() <= width) {
        return port;
    }
    // Alone, a name's folder is what goes.
    std::size_t common = port.rfind('/') == std::string::npos ? 0 : port.rfind('/') + 1;
    bool others = false;
    for (const std::string& other : all) {
        if (other == port) {
            continue;
        }
        std::size_t same = 0;
        while (same < port.size() && same < other.size() && port[same] == other[same]) {
            ++same;
        }
        // The first other name replaces the folder default, and later ones only shorten the shared
        // prefix.
        common = others ? std::min(common, same) : same;
        others = true;
    }
    // With no shared prefix, or no separator inside it, the cut is 0 and the whole name follows
    // the "...".
    std::size_t cut = common == 0 ? std::string::npos : port.find_last_of("/_-.", common - 1);
    cut = cut == std::string::npos ? 0 : cut + 1;
    const std::string rest = port.substr(cut);
    if (rest.size() + 3 <= width) {
        return "..." + rest;
    }
    return "..." + rest.substr(0, width > 6 ? width - 6 : 0) + "...";
}

UnitBoard::UnitBoard(std::FILE* err, int columns, bool live, bool colour)
    : m_err(err), m_columns(columns), m_live(live), m_colour(colour) {}

// Finish leaves the last state of the rows on screen.
UnitBoard::~UnitBoard() {
    Finish();
}

// The index returned stays valid until Finish clears the rows. A percent of -1 means the row has
// no bar.
int UnitBoard::AddRow(const std::string& port, const std::string& adapter) {
    std::lock_guard lock(m_mutex);
    m_rows.push_back(Row{port, adapter, "", "", -1, Tone::Plain, 0, 0});
    return static_cast<int>(m_rows.size()) - 1;
}

void UnitBoard::SetUnit(int row, const std::string& unit) {
    std::lock_guard lock(m_mutex);
    m_rows.at(static_cast<std::size_t>(row)).unit = unit;
    DrawLocked(false);
}

void UnitBoard::SetState(int row, const std::string& state) {
    std::lock_guard lock(m_mutex);
    m_rows.at(static_cast<std::size_t>(row)).state = state;
    DrawLocked(false);
}

// A draw is forced only when the percent first reaches 100, so completion is never swallowed by
// the redraw throttle. The tone goes back to plain.
void UnitBoard::SetProgress(int row, const std::string& text, int percent, double kbPerS,
                            double leftS) {
    std::lock_guard lock(m_mutex);
    Row& r = m_rows.at(static_cast<std::size_t>(row));
    r.state = text;
    r.tone = Tone::Plain;
    const bool changed = percent != r.percent;
    r.percent = percent;
    r.kbPerS = kbPerS;
    r.leftS = leftS;
    DrawLocked(changed && percent == 100);
}

// A percent of -1 replaces the bar with the result words, and the draw is forced.
void UnitBoard::SetResult(int row, const std::string& result, Tone tone) {
    std::lock_guard lock(m_mutex);
    Row& r = m_rows.at(static_cast<std::size_t>(row));
    r.state = result;
    r.tone = tone;
    r.percent = -1;
    DrawLocked(true);
}

void UnitBoard::SetFooter(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_footer = text;
    DrawLocked(true);
}

// Widths are computed over all rows so columns line up. The line stays one column short of the
// terminal, and never narrower than 40.
std::string UnitBoard::RowText(const Row& r) const {
    const auto width = static_cast<std::size_t>(std::max(40, m_columns - 1));
    auto columnWidth = [this](std::size_t least, auto field) {
        std::size_t w = least;
        for (const Row& x : m_rows) {
            w = std::max(w, field(x).size());
        }
        return w;
    };
    // An adapter column only when some adapter is known.
    constexpr std::size_t kAdapterMost = 16;
    // The column is zero wide, and so omitted, when no row has adapter text. Otherwise it is
    // capped at 16.
    const std::size_t adapterWidth =
        std::min(kAdapterMost, columnWidth(0, [](const Row& x) { return x.adapter; }));
    // A status text under way is never cut ("of 2560" must not read "of 256"):
    // the port's name gives way first.
    const std::size_t stateWidth = columnWidth(
        0, [](const Row& x) { return x.percent >= 0 ? Printable(x.state) : std::string(); });
    constexpr std::size_t kFigures = 26;  // "] 100%  37.50 KB/s 12:34"
    constexpr std::size_t kLeastBar = 8;
    // A row without a bar shows its words alone (a result, a station's state).
    const std::size_t wordsWidth = columnWidth(
        0, [](const Row& x) { return x.percent < 0 ? Printable(x.state) : std::string(); });
    // Room taken by everything but the port: a separator, the adapter and its space, the five-wide
    // unit and its space, and the wider of the bar layout and the words. With no adapters, a
    // 10-wide state and 80 columns, rest is 1 + 6 + 46 = 53, so the port gets 26.
    const std::size_t rest =
        1 + (adapterWidth > 0 ? adapterWidth + 1 : 0) + 6 +
        std::max(stateWidth > 0 ? stateWidth + 2 + kLeastBar + kFigures : 0, wordsWidth);
    const std::size_t portLongest = columnWidth(4, [](const Row& x) { return x.port; });
    // The port gets what is left, at least 12 and never more than its longest name.
    const std::size_t portWidth =
        std::min(portLongest, std::max<std::size_t>(12, width > rest ? width - rest : 0));
    std::vector<std::string> ports;
    for (const Row& x : m_rows) {
        ports.push_back(x.port);
    }
    // The column as wide as its widest name once shortened.
    std::size_t shownWidth = 4;
    for (const std::string& p : ports) {
        shownWidth = std::max(shownWidth, ShortenPort(p, portWidth, ports).size());
    }
    std::string line = Padded(ShortenPort(r.port, portWidth, ports), shownWidth) + " ";
    if (adapterWidth > 0) {
        // An adapter given as "-" shows as blank.
        std::string adapter = r.adapter == "-" ? std::string() : r.adapter;
        if (adapter.size() > adapterWidth) {
            adapter = adapter.substr(0, adapterWidth - 3) + "...";
        }
        line += Padded(adapter, adapterWidth) + " ";
    }
    line += Padded(r.unit.empty() ? "-" : r.unit, 5) + " ";
    if (r.percent >= 0) {
        char figures[96];
        // Infinite, NaN or negative time left prints "-:--". 754 seconds prints "12:34".
        const long left = std::isfinite(r.leftS) && r.leftS >= 0 ? std::lround(r.leftS) : -1;
        if (left >= 0) {
            std::snprintf(figures, sizeof figures, "] %3d%% %6.2f KB/s %ld:%02ld", r.percent,
                          r.kbPerS, left / 60, left % 60);
        } else {
            std::snprintf(figures, sizeof figures, "] %3d%% %6.2f KB/s -:--", r.percent, r.kbPerS);
        }
        line += Padded(Printable(r.state), stateWidth) + " [";
        const std::size_t used = line.size() + std::strlen(figures);
        // The bar fills the leftover width but stays between 8 and 20 cells.
        const int bar = static_cast<int>(
            std::clamp<std::size_t>(width > used ? width - used : 0, kLeastBar, 20));
        // 37 percent of a 20-cell bar gives 740 / 100 = 7 '#' cells.
        const int filled = std::clamp(r.percent * bar / 100, 0, bar);
        line += std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(bar - filled), '-') + figures;
    } else {
        std::string state = Printable(r.state);
        // The words are cut before the colour codes are added, so the escapes never count toward
        // the width.
        if (line.size() + state.size() > width) {
            state.resize(width > line.size() ? width - line.size() : 0);
        }
        if (m_colour && r.tone != Tone::Plain) {
            // These are ANSI colours: green for Good, cyan for Current, and red for any other
            // non-plain tone.
            const char* code = r.tone == Tone::Good ? "32" : r.tone == Tone::Current ? "36" : "31";
            state = std::string("\x1b[") + code + "m" + state + "\x1b[0m";
        }
        line += state;
        return line;
    }
    if (line.size() > width) {
        line.resize(width);
    }
    return line;
}

// The caller holds m_mutex. The escape moves up to the first drawn row and erases to the end of
// the screen.
void UnitBoard::ClearLocked() {
    if (m_drawn > 0) {
        // Back to the first row; what follows overwrites them.
        std::fprintf(m_err, "\x1b[%dF\x1b[J", m_drawn);
        m_drawn = 0;
    }
}

// Unless forced, a redraw is skipped while the line count is unchanged and less than 200 ms have
// passed. This throttles progress updates from many threads.
void UnitBoard::DrawLocked(bool force) {
    if (!m_live || m_asking) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const int lines = static_cast<int>(m_rows.size()) + (m_footer.empty() ? 0 : 1);
    if (!force && m_drawn == lines && now - m_lastDraw < kRedrawEvery) {
        return;
    }
    m_lastDraw = now;
    std::string text;
    // Each row starts at column 1 and ends with erase-to-end-of-line, so a shorter row leaves no
    // tail of the old one.
    if (m_drawn > 0) {
        text += "\x1b[";
        text += std::to_string(m_drawn);
        text += 'F';
    }
    for (const Row& r : m_rows) {
        text += '\r';
        text += RowText(r);
        text += "\x1b[K\n";
    }
    if (!m_footer.empty()) {
        text += '\r';
        text += Printable(m_footer);
        text += "\x1b[K\n";
    }
    std::fputs(text.c_str(), m_err);
    std::fflush(m_err);
    m_drawn = lines;
}

// In live mode the board is cleared, the text written, and the board forcibly redrawn below it.
// The text scrolls up while the rows stay at the bottom.
void UnitBoard::Line(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!m_live) {
        std::fputs((text + "\n").c_str(), m_err);
        std::fflush(m_err);
        return;
    }
    if (m_asking) {
        std::fputs((text + "\n").c_str(), m_err);
        std::fflush(m_err);
        return;
    }
    ClearLocked();
    std::fputs((text + "\n").c_str(), m_err);
    DrawLocked(true);
}

// m_questionLock is taken before m_mutex and held until EndQuestion, so questions never overlap.
// While m_asking is set, draws are skipped and Line writes plainly.
void UnitBoard::BeginQuestion() {
    m_questionLock.lock();
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fflush(m_err);
    m_asking = true;
}

// m_mutex is released before m_questionLock, the reverse of the order in which BeginQuestion takes
// them.
void UnitBoard::EndQuestion() {
    {
        std::lock_guard lock(m_mutex);
        m_asking = false;
        DrawLocked(true);
    }
    m_questionLock.unlock();
}

// After one final forced draw, the rows are cleared. A second call, as from the destructor, then
// draws nothing, and m_drawn = 0 keeps later output from overwriting the board.
void UnitBoard::Finish() {
    std::lock_guard lock(m_mutex);
    if (m_live && !m_asking && !m_rows.empty()) {
        DrawLocked(true);
    }
    m_rows.clear();
    m_footer.clear();
    m_drawn = 0;
}

}  // namespace tolvane::console

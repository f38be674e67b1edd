#include "ui/console/UnitBoard.h"

#include <algorithm>
#include <cmath>

namespace tolvane::console {

namespace {

// The rows are redrawn at most this often while loads go on.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr int kBarWidth = 20;

std::string Printable(const std::string& text) {
    std::string shown;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        shown += b < 0x20 || b == 0x7F ? '?' : ch;
    }
    return shown;
}

std::string Padded(const std::string& text, std::size_t width) {
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

}  // namespace

UnitBoard::UnitBoard(std::FILE* err, int columns, bool live)
    : m_err(err), m_columns(columns), m_live(live) {}

UnitBoard::~UnitBoard() {
    Finish();
}

int UnitBoard::AddRow(const std::string& port, const std::string& adapter) {
    std::lock_guard lock(m_mutex);
    m_rows.push_back(Row{port, adapter, "", "", -1, 0, 0});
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

void UnitBoard::SetProgress(int row, const std::string& text, int percent, double kbPerS,
                            double leftS) {
    std::lock_guard lock(m_mutex);
    Row& r = m_rows.at(static_cast<std::size_t>(row));
    r.state = text;
    const bool changed = percent != r.percent;
    r.percent = percent;
    r.kbPerS = kbPerS;
    r.leftS = leftS;
    DrawLocked(changed && percent == 100);
}

void UnitBoard::SetResult(int row, const std::string& result) {
    std::lock_guard lock(m_mutex);
    Row& r = m_rows.at(static_cast<std::size_t>(row));
    r.state = result;
    r.percent = -1;
    DrawLocked(true);
}

void UnitBoard::SetFooter(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_footer = text;
    DrawLocked(true);
}

std::string UnitBoard::RowText(const Row& r) const {
    // A column is as wide as its widest text over every row: a port or a
    // status text is never cut ("of 2560" must not read "of 256", and two
    // by-id names differ only at their ends).
    auto columnWidth = [this](std::size_t least, auto field) {
        std::size_t width = least;
        for (const Row& x : m_rows) {
            width = std::max(width, field(x).size());
        }
        return width;
    };
    const std::size_t portWidth = columnWidth(14, [](const Row& x) { return x.port; });
    std::string line = Padded(r.port, portWidth) + " " + Padded(r.adapter, 18) + " " +
                       Padded(r.unit.empty() ? "-" : r.unit, 5) + " ";
    if (r.percent >= 0) {
        const int filled = std::clamp(r.percent * kBarWidth / 100, 0, kBarWidth);
        char figures[96];
        const long left = std::isfinite(r.leftS) && r.leftS >= 0 ? std::lround(r.leftS) : -1;
        if (left >= 0) {
            std::snprintf(figures, sizeof figures, "] %3d%% %7.2f KB/s %ld:%02ld left", r.percent,
                          r.kbPerS, left / 60, left % 60);
        } else {
            std::snprintf(figures, sizeof figures, "] %3d%% %7.2f KB/s -:-- left", r.percent,
                          r.kbPerS);
        }
        const std::size_t stateWidth = columnWidth(
            24, [](const Row& x) { return x.percent >= 0 ? Printable(x.state) : std::string(); });
        line += Padded(Printable(r.state), stateWidth) + " [" + std::string(filled, '#') +
                std::string(kBarWidth - filled, '-') + figures;
    } else {
        line += Printable(r.state);
    }
    const auto width = static_cast<std::size_t>(std::max(20, m_columns - 1));
    if (line.size() > width) {
        line.resize(width);
    }
    return line;
}

void UnitBoard::ClearLocked() {
    if (m_drawn > 0) {
        // Back to the first row; what follows overwrites them.
        std::fprintf(m_err, "\x1b[%dF\x1b[J", m_drawn);
        m_drawn = 0;
    }
}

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

void UnitBoard::BeginQuestion() {
    m_questionLock.lock();
    std::lock_guard lock(m_mutex);
    ClearLocked();
    std::fflush(m_err);
    m_asking = true;
}

void UnitBoard::EndQuestion() {
    {
        std::lock_guard lock(m_mutex);
        m_asking = false;
        DrawLocked(true);
    }
    m_questionLock.unlock();
}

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

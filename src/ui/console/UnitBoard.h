// The board of a bench's rows on a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::console {

// A port's name in at most `width` columns: whole when it fits; otherwise
// without what it shares with the other names `all` from their start (a
// folder, a maker's prefix), its distinguishing part kept, "..." where text
// was left out.
std::string ShortenPort(const std::string& port, std::size_t width,
                        const std::vector<std::string>& all);

// The units of a bench on one terminal: one line per unit, redrawn in place
// (port, adapter, unit, state, bar, percent, KB/s, time left), and the lines
// that stand on their own (hints, messages, results, questions) written above
// them. Every unit's window reports here from its own thread; the board only
// draws what it is told and never reaches into a load.
class UnitBoard {
  public:
    // `live`: `err` is a terminal and the rows are redrawn in place; otherwise
    // only the lines of their own are written, one whole line at a time.
    // `colour`: results in colour (the terminal has it, NO_COLOR is not set).
    UnitBoard(std::FILE* err, int columns, bool live, bool colour = false);
    ~UnitBoard();
    UnitBoard(const UnitBoard&) = delete;
    UnitBoard& operator=(const UnitBoard&) = delete;

    bool Live() const { return m_live; }
    // A row for a unit; called before the units start.
    int AddRow(const std::string& port, const std::string& adapter);

    void SetUnit(int row, const std::string& unit);
    void SetState(int row, const std::string& state);
    // A load under way: its text, the share done, its rate and the time it still needs.
    void SetProgress(int row, const std::string& text, int percent, double kbPerS, double leftS);
    // How a result is coloured: in colour as well as in words, never in colour alone.
    enum class Tone { Plain, Good, Current, Bad };
    // The unit's run has ended (or a station's port waits): a few words, no bar.
    void SetResult(int row, const std::string& result, Tone tone = Tone::Plain);
    // A last line below the rows (a station's counts over every port).
    void SetFooter(const std::string& text);
    // A line of its own, above the rows.
    void Line(const std::string& text);

    // One question at a time: the rows stand still while it is asked, the
    // other loads go on. Holds the board's question lock until EndQuestion.
    void BeginQuestion();
    void EndQuestion();

    // The rows drawn a last time, the cursor left below them.
    void Finish();

  private:
    struct Row {
        std::string port;
        std::string adapter;
        std::string unit;
        std::string state;
        int percent = -1;  // -1: no load under way
        Tone tone = Tone::Plain;
        double kbPerS = 0;
        double leftS = 0;
    };
    std::string RowText(const Row& r) const;
    void DrawLocked(bool force);
    void ClearLocked();

    std::FILE* m_err;
    int m_columns;
    bool m_live;
    bool m_colour;
    std::mutex m_mutex;
    std::mutex m_questionLock;
    std::vector<Row> m_rows;
    std::string m_footer;
    int m_drawn = 0;  // rows standing on the terminal below the last line
    bool m_asking = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace tolvane::console

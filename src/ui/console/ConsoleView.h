// How the terminal shows a run of the bench engine, and how it answers its questions.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fleet/BenchEngine.h"
#include "ui/console/TextOut.h"

namespace tolvane::console {

class UnitBoard;

inline constexpr const char* kProgram = "tolvane-cli";

// How the terminal shows a run, and how it answers.
struct ConsoleSettings {
    // The JSON events, one object a line: standard output with --json, a file
    // with --json-file; nullptr: none.
    std::FILE* json = nullptr;
    // The terminal's lines on `err`; off with --json, whose standard output
    // carries nothing but JSON.
    bool lines = true;
    bool quiet = false;     // nothing on `err` but errors and the final line
    bool askInput = false;  // `in` is a terminal: questions are asked there
    bool errIsTerminal = false;
    bool sparseProgress = false;  // other lines share `err` (the trace): no line updated in place
    bool colour = false;          // results in colour on `err`
    int columns = 80;             // width of the terminal behind `err`
    std::FILE* err = stderr;
    std::FILE* in = stdin;
    // The terminal the answer is typed on, when `err` is not a terminal: the
    // question is written there too, so that the person sees it.
    std::FILE* prompt = nullptr;
};

// The terminal's view of a run of the bench engine, one unit or many: status
// lines (after the port's name when there are several), a progress line or a
// board of rows, JSON events, questions asked on the terminal, each unit's
// final line. It shows and asks; the engine decides.
class ConsoleView final : public fleet::BenchObserver {
  public:
    // What kind of run it shows.
    struct Mode {
        bool several = false;  // more than one port, or a station: lines name their port
        bool station = false;
        bool identify = false;
        unsigned baud = 115200;
        bool trace = false;  // the trace shares `err`: no board
    };
    ConsoleView(const ConsoleSettings& settings, const Mode& mode);
    ~ConsoleView() override;
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

    void OnStart(const std::vector<fleet::UnitRecord>& slots) override;
    void OnStatus(int slot, int fieldId, const std::string& text) override;
    void OnHint(int slot, int fieldId, const std::string& text) override;
    void OnProgress(int slot, const fleet::Progress& progress) override;
    void OnMessage(int slot, const std::string& text) override;
    fleet::Answer Ask(int slot, const std::string& text) override;
    void OnQuestion(int slot, const std::string& text, const fleet::Answer& answer) override;
    void OnRetry(int slot, const fleet::UnitRecord& tryRecord, int nextTry, int ofTries) override;
    void OnStationState(int slot, fleet::StationState state, const std::string& reason) override;
    void OnDone(int slot, const fleet::UnitRecord& record,
                const fleet::BenchSummary& sofar) override;
    void OnRestartRecorded(int slot, const fleet::UnitRecord& record) override;
    void OnFinishing(int loadsUnderWay) override;

    // The rows drawn a last time; what follows stands below them.
    void Finish();
    // One JSON object as a line of the JSON stream.
    void WriteJson(const std::string& line);
    // A line of its own on `err`.
    void Line(const std::string& text);
    const ConsoleSettings& Settings() const { return m_set; }

  private:
    struct Slot {
        std::string name;    // the port as named
        std::string device;  // the device it opens
        int row = -1;
        bool lineOpen = false;  // a progress line stands on the terminal without its line end
        int lastPercent = -1;
        int jsonPercent = -1;
        std::string counts;  // a station's counts on this port
    };
    Slot& SlotOf(int slot);
    // One line on `err`, after the port's name when there are several units.
    void Say(Slot& s, const std::string& line);
    void EndProgressLine(Slot& s);
    // `line` with "port" (the device) after "event", when there are several units.
    void Json(const Slot& s, const std::string& line);
    bool AskOnTerminal(const Slot& s, const std::string& text);
    bool Live() const;

    ConsoleSettings m_set;
    bool m_several;
    bool m_station;
    bool m_identify;
    unsigned m_baud;
    std::unique_ptr<UnitBoard> m_board;
    std::vector<Slot> m_slots;
    std::mutex m_jsonLock;
};

// The unit's "done" object.
JsonObject DoneObject(const fleet::UnitRecord& u, unsigned baud, bool tries);
// An inventory's "done" object.
JsonObject IdentifyObject(const fleet::UnitRecord& u, unsigned baud, bool event);
// The final line of a single load: the figures, or why there was none.
std::string FinalLine(const fleet::UnitRecord& u, unsigned baud);
// The line of an inventory: the unit found, or why none.
std::string IdentifyLine(const fleet::UnitRecord& u, const std::string& head);
// An identity code as eight hex digits.
std::string Hex32(std::uint32_t code);
// `text` in the colour of a result: loaded green, already current cyan, failed red.
std::string Coloured(const std::string& text, const fleet::UnitRecord& u, bool colour);

}  // namespace tolvane::console

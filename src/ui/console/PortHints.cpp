// The text of --list-ports, and the advice on an adapter whose loads are slow.
#include "ui/console/PortHints.h"

namespace tolvane::console {

namespace {

#ifdef _WIN32
constexpr const char* kNonePresent =
    "No serial port is present on this computer now (the Device Manager lists the ports "
    "present). Plug in a USB serial adapter, or name a port with -p COMn.";
constexpr const char* kSomeAbsent = ": no such port on this computer now.";
#else
constexpr const char* kNonePresent =
    "No serial device is present. Plug in a USB serial adapter, or name a device: set "
    "TOLVANE_COM1=/dev/ttyUSB0 (any serial device path; COM 2 to COM 8 alike) before starting, "
    "or give it with -p /dev/ttyUSB0.";
constexpr const char* kSomeAbsent =
    ": no serial device (name one with TOLVANE_COMn=/dev/... or -p /dev/...).";
#endif

// "COM 1, COM 2, COM 4 to COM 8" for the numbers given in ascending order.
std::string Ranges(const std::vector<int>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) {
            ++j;
        }
        // Runs shorter than three are printed one by one: for 1, 2, 4, 5, 6, 7, 8 the first run
        // gives j = 1 and falls back to j = 0, yielding "COM 1, COM 2, COM 4 to COM 8".
        if (j < i + 2) {
            j = i;  // a run of two reads better as two
        }
        text += (text.empty() ? "COM " : ", COM ") + std::to_string(numbers[i]);
        if (j > i) {
            text += " to COM " + std::to_string(numbers[j]);
        }
        // Resuming after j skips the whole run just printed, or only the single number when the
        // run was undone.
        i = j + 1;
    }
    return text;
}

}  // namespace

std::string PortListText(const std::vector<PortDescription>& ports) {
    std::string text;
    std::vector<int> absent;
    for (const PortDescription& p : ports) {
        if (p.absent) {
            absent.push_back(p.n);
            continue;
        }
        std::string entry = p.text;
        // The search resumes one past the newline just replaced, which skips the four inserted
        // spaces and indents each continuation line exactly once.
        for (std::size_t at = entry.find('\n'); at != std::string::npos;
             at = entry.find('\n', at + 1)) {
            entry.replace(at, 1, "\n    ");
        }
        text += entry + "\n";
    }
    if (absent.empty()) {
        return text;
    }
    // An empty port list has nothing absent and returns the empty text above, so this message
    // appears only when there are ports and none is present.
    if (absent.size() == ports.size()) {
        return std::string(kNonePresent) + "\n";
    }
    return text + Ranges(absent) + kSomeAbsent + "\n";
}

std::string SlowLoadHint(double ratio, const std::string& device) {
    // A ratio at or below 1.1 (a load within ten percent of the line's limit) or an unnamed device
    // gives no hint.
    if (ratio <= kSlowLoadRatio || device.empty()) {
        return {};
    }
    return AdapterAdvice(device);
}

}  // namespace tolvane::console

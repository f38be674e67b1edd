// --check: what a file would load as, with its load time at each speed.
#include <cstdio>

#include "app/LoadOutcome.h"
#include "fleet/FileFacts.h"
#include "ui/console/Fleet.h"
#include "ui/console/TextOut.h"

namespace tolvane::console {

namespace {

// The speeds of the window's list, for the load times of --check.
constexpr unsigned kSpeeds[] = {115200, 57600, 38400, 19200, 9600};

}  // namespace

// Runs fleet::CheckFile on the file for the chosen model and variant, with no port opened. A
// refused file returns LoadOutcome::FileRefused, which the messages give as exit status 5. An
// accepted file is described on standard output, either as one JSON "done" object or as text
// lines, and returns 0.
int RunCheck(const CliOptions& o) {
    const fleet::FileFacts f = fleet::CheckFile(o.file, o.model, o.variant);
    // With --json, a refusal goes out twice: as a JSON "done" line on standard output, and as the
    // usual message on standard error.
    if (!f.accepted) {
        if (o.json) {
            std::fputs((JsonObject()
                            .Add("event", "done")
                            .Add("exit_status", 5)
                            .Add("outcome", "file_refused")
                            .Add("reason", "the file was refused: " + f.why)
                            .Add("file", o.file)
                            .Add("model", f.modelName)
                            .Text() +
                        "\n")
                           .c_str(),
                       stdout);
        }
        std::fprintf(stderr, "%s: the file was refused: %s (exit status 5)\n", kProgram,
                     f.why.c_str());
        return static_cast<int>(LoadOutcome::FileRefused);
    }

    if (o.json) {
        std::vector<JsonObject> times;
        // One entry per speed, in the order of kSpeeds (fastest first), each time given to one
        // decimal.
        for (const unsigned baud : kSpeeds) {
            times.push_back(
                JsonObject().Add("baud", baud).Add("seconds", fleet::LoadSecondsAt(f, baud), 1));
        }
        JsonObject done;
        done.Add("event", "done")
            .Add("exit_status", 0)
            .Add("outcome", "file_accepted")
            .Add("file", o.file)
            .Add("kind", f.preset ? "preset" : "program")
            .Add("model", f.modelName)
            .Add("identity_code", Hex32(f.identityCode))
            .Add("file_firm", f.fileFirm)
            .Add("file_version", f.fileVersion);
        // Only a program carries a version and firmware; a preset's object has neither field.
        if (!f.preset) {
            done.Add("version", static_cast<std::int64_t>(f.version))
                .Add("firmware", static_cast<std::int64_t>(f.firmware));
        }
        done.Add("bytes", f.bytes)
            .Add("blocks", f.blocks)
            .Add("blocks_sent", f.blocksSent)
            .Add("sha256", f.sha256)
            .Add("load_seconds", times);
        std::fputs((done.Text() + "\n").c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::string text;
    text += "kind: " + std::string(f.preset ? "preset" : "program") + "\n";
    text += "model: " + f.modelName + "\n";
    text += "identity code: " + Hex32(f.identityCode) + "\n";
    text += "file: " + Quoted(f.fileFirm) + " " + Quoted(f.fileVersion) + "\n";
    text += "size: " + std::to_string(f.bytes) + " bytes\n";
    text += "blocks: " + std::to_string(f.blocks) + ", " + std::to_string(f.blocksSent) +
            " sent (all-0xFF blocks are not)\n";
    text += "SHA-256: " + f.sha256 + "\n";
    // The text form gives each time as minutes and whole seconds, taken from the same
    // fleet::LoadSecondsAt figure as the JSON form.
    for (const unsigned baud : kSpeeds) {
        const double s = fleet::LoadSecondsAt(f, baud);
        char line[96];
        std::snprintf(line, sizeof line, "load at %6u bit/s: %d:%02d at the least\n", baud,
                      static_cast<int>(s) / 60, static_cast<int>(s) % 60);
        text += line;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace tolvane::console

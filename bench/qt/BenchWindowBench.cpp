// The Qt bench window loading the units on the ports it is given, offscreen,
// as a person would start it: prints the run's wall time from Start to its
// end, the CPU time of the window's thread and its share of a core, and the
// longest time the window's event loop was kept from a 10 ms timer while the
// units loaded. Figures only; scripts/bench runs it beside tolvane-cli.
//   BenchWindowBench [tolvane-bench's words: -p PORTS -s BAUD ... FILE]

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "fleet/BenchSession.h"
#include "fleet/CommandLine.h"
#include "platform/NativePort.h"
#include "platform/StopRequest.h"
#include "ui/qt/BenchWindow.h"

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    tolvane::fleet::CliOptions options;
    std::string error;
    if (!tolvane::fleet::ParseBenchCommandLine(argc, argv, options, error) ||
        options.file.empty()) {
        std::fprintf(stderr, "BenchWindowBench: %s\n", error.empty() ? "no FILE" : error.c_str());
        return 2;
    }
    tolvane::InstallStopHandlers();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    tolvane::fleet::BenchSession session([] { return std::make_unique<tolvane::NativePort>(); });
    tolvane::BenchWindow window(session, nullptr, "");
    window.Fill(options);
    window.show();

    // A 10 ms timer that measures its own lateness: how long the event loop
    // was kept from an event that was due.
    constexpr qint64 kTickNs = 10'000'000;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    // The longest delay of all, Start's own click included (the file read,
    // the units' threads started), and the longest once the loads run.
    constexpr qint64 kSettleNs = 500'000'000;
    qint64 longestLateNs = 0;
    qint64 longestLoadingNs = 0;
    qint64 started = 0;
    bool running = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (running && lastTick > 0) {
            const qint64 late = now - lastTick - kTickNs;
            longestLateNs = std::max(longestLateNs, late);
            if (now - started > kSettleNs) {
                longestLoadingNs = std::max(longestLoadingNs, late);
            }
        }
        lastTick = now;
    });
    tick.start(10);

    double cpu0 = 0;
    double wallS = 0;
    double cpuS = 0;
    QTimer::singleShot(200, [&] {
        cpu0 = ThreadCpuSeconds();
        started = clock.nsecsElapsed();
        window.StartButton()->click();
        running = session.Running();
        if (!running) {
            QApplication::exit(1);
        }
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (running && !session.Running()) {
            running = false;
            wallS = static_cast<double>(clock.nsecsElapsed() - started) / 1e9;
            cpuS = ThreadCpuSeconds() - cpu0;
            window.Refresh();
            QApplication::exit(0);
        }
    });
    watch.start(20);
    const int rc = QApplication::exec();
    if (rc != 0) {
        std::fprintf(stderr, "BenchWindowBench: the run did not start: %s\n",
                     window.Note()->text().toStdString().c_str());
        return 1;
    }
    const tolvane::fleet::BenchSummary s = session.LastSummary();
    std::printf(
        "units %zu  loaded %d  failed %d  wall %.3f s  window thread CPU %.3f s = %.2f %% "
        "of a core  longest event-loop delay %.1f ms (Start included), %.1f ms while loading\n",
        s.units.size(), s.loaded, s.failed, wallS, cpuS, wallS > 0 ? 100 * cpuS / wallS : 0.0,
        static_cast<double>(longestLateNs) / 1e6, static_cast<double>(longestLoadingNs) / 1e6);
    return 0;
}

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/SampleImages.h"
#include "sim/SimUnit.h"

extern char** environ;

namespace {

// Runs `argv` with `env` and waits for it (60 s at most); the exit status, or -1.
int RunAndWait(std::vector<char*> argv, std::vector<std::string> env) {
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The environment of this process without `drop`, with `add`.
std::vector<std::string> Environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& add) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const auto& d : drop) {
            dropped = dropped || name == d;
        }
        for (const auto& a : add) {
            dropped = dropped || name == a.substr(0, a.find('='));
        }
        if (!dropped) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

struct AutoLoadBench {
    AutoLoadBench() {
        started = unit.Start();
        image = tolvane::sim::MakeProgramImage({});
        path = QFile::encodeName(dir.filePath(QStringLiteral("BRNR15M_TEST.BIN"))).toStdString();
        QFile f(QString::fromStdString(path));
        written = f.open(QIODevice::WriteOnly) &&
                  f.write(reinterpret_cast<const char*>(image.data()),
                          static_cast<qint64>(image.size())) == static_cast<qint64>(image.size());
    }
    void ExpectLoaded() {
        EXPECT_TRUE(unit.WaitForEndFrame(10000));
        const tolvane::sim::Received seen = unit.Snapshot();
        EXPECT_EQ(seen.startFrames.size(), 1u);
        EXPECT_EQ(seen.badChecksums, 0);
        EXPECT_TRUE(unit.MemoryImage(0, image.size()) == image)
            << "unit memory differs from the file";
    }
    tolvane::sim::SimUnit unit;  // model R15, firmware 148, version 5
    bool started = false;
    QTemporaryDir dir;
    std::vector<std::uint8_t> image;
    std::string path;
    bool written = false;
};

TEST(AutoLoad, ProgramLoadsTheNamedFileAndEndsByItself) {
    AutoLoadBench b;
    ASSERT_TRUE(b.started && b.written);
    // The argument text loses its leading blanks, so an option needs a word
    // before it: "- c1 s0 f<path>".
    std::string fileOption = "f" + b.path;
    const int status = RunAndWait(
        {const_cast<char*>(TOLVANE_EXE), const_cast<char*>("-"), const_cast<char*>("c1"),
         const_cast<char*>("s0"), fileOption.data()},
        Environment({}, {"TOLVANE_COM1=" + b.unit.DevicePath(), "QT_QPA_PLATFORM=offscreen"}));
    EXPECT_EQ(status, 0) << "the program did not end by itself with status 0";
    b.ExpectLoaded();
}

// TOLVANE_RECORD: the window keeps a row of its load as tolvane-cli would.
TEST(AutoLoad, KeepsARowOfTheLoadWhereTolvaneRecordSays) {
    AutoLoadBench b;
    ASSERT_TRUE(b.started && b.written);
    const std::string record =
        QFile::encodeName(b.dir.filePath(QStringLiteral("station.sqlite"))).toStdString();
    std::string fileOption = "f" + b.path;
    const int status =
        RunAndWait({const_cast<char*>(TOLVANE_EXE), const_cast<char*>("-"), const_cast<char*>("c1"),
                    const_cast<char*>("s0"), fileOption.data()},
                   Environment({}, {"TOLVANE_COM1=" + b.unit.DevicePath(),
                                    "QT_QPA_PLATFORM=offscreen", "TOLVANE_RECORD=" + record}));
    EXPECT_EQ(status, 0);
    b.ExpectLoaded();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(record.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT outcome, port, unit_model, unit_version, file_version, "
                                 "program_version FROM loads",
                                 -1, &q, nullptr),
              SQLITE_OK);
    std::vector<std::string> row;
    int rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
        ++rows;
        row.clear();
        for (int i = 0; i < 6; ++i) {
            const auto* text = sqlite3_column_text(q, i);
            row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    ASSERT_EQ(rows, 1);
    EXPECT_EQ(row[0], "loaded");
    EXPECT_EQ(row[1], "COM1");
    EXPECT_EQ(row[2], "R15");
    EXPECT_EQ(row[3], "5");
    EXPECT_EQ(row[4], "6");
    EXPECT_EQ(row[5].rfind("tolvane ", 0), 0u) << row[5];
}

TEST(AutoLoad, CreatesNoFileOrFolderWithoutARuntimeFolderInTheEnvironment) {
    AutoLoadBench b;
    ASSERT_TRUE(b.started && b.written);
    QTemporaryDir tmp;  // TMPDIR: where the window library would make runtime-<user>
    QTemporaryDir traceDir;
    const std::string trace =
        QFile::encodeName(traceDir.filePath(QStringLiteral("strace.log"))).toStdString();
    std::string fileOption = "f" + b.path;
    std::string traceOption = trace;
    const int status = RunAndWait(
        {const_cast<char*>("strace"), const_cast<char*>("-f"), const_cast<char*>("-qq"),
         const_cast<char*>("-e"),
         const_cast<char*>("trace=mkdir,mkdirat,creat,open,openat,rename,renameat2,link,symlink"),
         const_cast<char*>("-o"), traceOption.data(), const_cast<char*>(TOLVANE_EXE),
         const_cast<char*>("-"), const_cast<char*>("c1"), const_cast<char*>("s0"),
         fileOption.data()},
        Environment({"XDG_RUNTIME_DIR"},
                    {"TOLVANE_COM1=" + b.unit.DevicePath(), "QT_QPA_PLATFORM=offscreen",
                     "TMPDIR=" + QFile::encodeName(tmp.path()).toStdString()}));
    ASSERT_EQ(status, 0);
    b.ExpectLoaded();

    QFile log(QString::fromStdString(trace));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'));
    ASSERT_GT(lines.size(), 10);
    for (const QString& line : lines) {
        const bool creates =
            line.contains(QLatin1String("mkdir")) || line.contains(QLatin1String("creat(")) ||
            line.contains(QLatin1String("O_CREAT")) || line.contains(QLatin1String("rename")) ||
            line.contains(QLatin1String("link("));
        EXPECT_FALSE(creates && !line.contains(QLatin1String("= -1"))) << line.toStdString();
    }
    EXPECT_TRUE(QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

}  // namespace

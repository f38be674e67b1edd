#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

// tolvane-cli as built beside the tests.
inline const std::string kCli = TOLVANE_CLI_EXE;

// A program run as a child process: standard output and standard error go to
// files of their own (or standard error to a given descriptor), standard input
// comes from a given descriptor or /dev/null.
class Process {
  public:
    struct Options {
        int stdinFd = -1;                                           // -1: /dev/null
        int stderrFd = -1;                                          // -1: a file, Err()
        std::vector<std::pair<std::string, std::string>> setEnv{};  // added or replaced
        std::vector<std::string> unsetEnv{};
    };

    Process(const std::string& exe, const std::vector<std::string>& args);
    Process(const std::string& exe, const std::vector<std::string>& args, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Waits for the end, at most timeoutMs (then the child is killed and the
    // result is false). Afterwards ExitStatus, Out and Err are valid.
    bool Wait(int timeoutMs = 60000);
    // The exit status; 128 + n for a child that a signal n ended.
    int ExitStatus() const { return m_status; }
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }
    // Standard error as far as the child has written it, while it runs.
    std::string ErrSoFar() const;

  private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_out;
    std::string m_err;
};

// Runs a program to its end with no input; a shorthand for the simple cases.
struct RunResult {
    int status = -1;
    std::string out, err;
};
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const Process::Options& options = {});

}  // namespace tolvane::test

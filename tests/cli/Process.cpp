#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tolvane::test {

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Process::Process(const std::string& exe, const std::vector<std::string>& args)
    : Process(exe, args, Options{}) {}

Process::Process(const std::string& exe, const std::vector<std::string>& args,
                 const Options& options) {
    char pattern[] = "/tmp/tolvane-proc-XXXXXX";
    if (const char* made = mkdtemp(pattern)) {
        m_dir = made;
    } else {
        return;
    }

    // The environment, built before the spawn: the child gets it whole.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : options.unsetEnv) {
            drop = drop || u == name;
        }
        for (const auto& [n, v] : options.setEnv) {
            drop = drop || n == name;
        }
        if (!drop) {
            env.push_back(entry);
        }
    }
    for (const auto& [n, v] : options.setEnv) {
        env.push_back(n + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = {exe};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    const std::string out = m_dir + "/out";
    const std::string err = m_dir + "/err";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    // Signals as a program expects them at its start: none blocked, none ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data()) == 0) {
        m_pid = pid;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
    if (m_pid > 0 && m_status < 0) {
        kill(m_pid, SIGKILL);
        int ignored = 0;
        waitpid(m_pid, &ignored, 0);
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

bool Process::Wait(int timeoutMs) {
    if (m_pid <= 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int raw = 0;
    bool ended = false;
    while (!ended) {
        const pid_t got = waitpid(m_pid, &raw, WNOHANG);
        if (got == m_pid) {
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &raw, 0);
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    m_out = Slurp(m_dir + "/out");
    m_err = Slurp(m_dir + "/err");
    return ended;
}

std::string Process::ErrSoFar() const {
    return Slurp(m_dir + "/err");
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const Process::Options& options) {
    Process p(exe, args, options);
    RunResult r;
    if (!p.Wait()) {
        r.err = "(did not end in time) " + p.Err();
        return r;
    }
    r.status = p.ExitStatus();
    r.out = p.Out();
    r.err = p.Err();
    return r;
}

}  // namespace tolvane::test

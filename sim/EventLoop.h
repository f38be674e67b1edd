#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::sim {

using Nanos = std::int64_t;  // CLOCK_MONOTONIC

Nanos Now();

// One thread that waits on file descriptors and on absolute deadlines of the
// monotonic clock, to the nanosecond, and hands each to its client. Every
// simulated unit is such a client: one loop may serve one unit or hundreds.
// A client's callbacks and everything it owns run on the loop's thread; other
// threads reach it only through Call.
class EventLoop {
  public:
    class Client {
      public:
        // Its descriptor is ready: the epoll event bits.
        virtual void OnReady(std::uint32_t events) = 0;
        // Its deadline has passed.
        virtual void OnDeadline() = 0;

      protected:
        ~Client() = default;

      private:
        friend class EventLoop;
        Nanos m_deadline = -1;
    };

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Starts the thread unless it runs; false when the loop has no descriptors.
    bool Start();
    // Ends and joins the thread; calls still queued run here, on the caller's thread.
    void Shutdown();

    // Runs `fn` on the loop's thread and returns when it has run. Runs it at
    // once on the loop's own thread, and when the loop is not running.
    void Call(const std::function<void()>& fn);

    // On the loop's thread (or with the loop not running):
    // `events` are epoll bits (EPOLLIN, EPOLLET, ...).
    bool Watch(int fd, std::uint32_t events, Client* client);
    bool Rewatch(int fd, std::uint32_t events, Client* client);
    void Unwatch(int fd);
    // At most one deadline per client; -1 clears it.
    void SetDeadline(Client* client, Nanos at);

  private:
    void Run();
    int Wait(void* events, int maxEvents);
    void RunCalls();

    int m_epollFd = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<std::thread::id> m_loopThread{};

    std::mutex m_mutex;
    std::condition_variable m_callsDone;
    std::vector<std::function<void()>> m_calls;  // guarded by m_mutex
    std::uint64_t m_callsQueued = 0;             // guarded by m_mutex
    std::uint64_t m_callsFinished = 0;           // guarded by m_mutex

    // Owned by the loop's thread.
    std::set<std::pair<Nanos, Client*>> m_deadlines;
    bool m_finePwait = true;  // epoll_pwait2 is there (Linux 5.11)
};

}  // namespace tolvane::sim

#include "sim/EventLoop.h"

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::sim {
namespace {

constexpr Nanos kMs = 1'000'000;
constexpr int kBatch = 64;  // events taken per wait

timespec ToTimespec(Nanos t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(t % 1'000'000'000);
    return ts;
}

}  // namespace

Nanos Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

EventLoop::EventLoop()
    : m_epollFd(::epoll_create1(EPOLL_CLOEXEC)),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_epollFd >= 0 && m_wakeFd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &ev);
    }
}

EventLoop::~EventLoop() {
    Shutdown();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
    if (m_epollFd >= 0) {
        ::close(m_epollFd);
    }
}

bool EventLoop::Start() {
    if (m_epollFd < 0 || m_wakeFd < 0) {
        return false;
    }
    if (m_running.load()) {
        return true;
    }
    m_stopRequested = false;
    {
        std::lock_guard lock(m_mutex);
        m_running = true;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void EventLoop::Shutdown() {
    if (!m_thread.joinable()) {
        return;
    }
    m_stopRequested = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_loopThread = std::thread::id{};
    RunCalls();
}

void EventLoop::Call(const std::function<void()>& fn) {
    std::unique_lock lock(m_mutex);
    if (!m_running.load() || m_loopThread.load() == std::this_thread::get_id()) {
        lock.unlock();
        fn();
        return;
    }
    m_calls.push_back(fn);
    const std::uint64_t ticket = ++m_callsQueued;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_callsDone.wait(lock, [&] { return m_callsFinished >= ticket; });
}

void EventLoop::RunCalls() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mutex);
        calls.swap(m_calls);
    }
    if (calls.empty()) {
        return;
    }
    for (const auto& fn : calls) {
        fn();
    }
    std::lock_guard lock(m_mutex);
    m_callsFinished += calls.size();
    m_callsDone.notify_all();
}

bool EventLoop::Watch(int fd, std::uint32_t events, Client* client) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = client;
    return ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventLoop::Rewatch(int fd, std::uint32_t events, Client* client) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = client;
    return ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::Unwatch(int fd) {
    // Explicitly: a child process forked meanwhile may hold the descriptor's
    // file open, and closing ours would then leave it watched.
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::SetDeadline(Client* client, Nanos at) {
    if (client->m_deadline == at) {
        return;
    }
    if (client->m_deadline >= 0) {
        m_deadlines.erase({client->m_deadline, client});
    }
    client->m_deadline = at;
    if (at >= 0) {
        m_deadlines.insert({at, client});
    }
}

// Waits for events or the first deadline, whichever is first.
int EventLoop::Wait(void* buffer, int maxEvents) {
    auto* events = static_cast<epoll_event*>(buffer);
    if (m_deadlines.empty()) {
        return ::epoll_wait(m_epollFd, events, maxEvents, -1);
    }
    const Nanos first = m_deadlines.begin()->first;
    const Nanos left = first - Now();
    if (left <= 0) {
        return ::epoll_wait(m_epollFd, events, maxEvents, 0);
    }
    if (m_finePwait) {
        const timespec ts = ToTimespec(left);
        const int n = ::epoll_pwait2(m_epollFd, events, maxEvents, &ts, nullptr);
        if (n >= 0 || errno != ENOSYS) {
            return n;
        }
        m_finePwait = false;
    }
    // Without a nanosecond wait: milliseconds while far, then a sleep to the
    // deadline itself, after which what arrived meanwhile is taken.
    if (left > 2 * kMs) {
        return ::epoll_wait(m_epollFd, events, maxEvents, static_cast<int>((left - kMs) / kMs));
    }
    const timespec at = ToTimespec(first);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    return ::epoll_wait(m_epollFd, events, maxEvents, 0);
}

void EventLoop::Run() {
    m_loopThread = std::this_thread::get_id();
    // A real unit answers within its time limits whatever the host is doing;
    // on a busy machine this thread must not wait behind other work for the
    // 32 ms of an identity reply. Best effort: real-time priority where the
    // process may take it, else a higher nice level, else as it is.
    sched_param rt{};
    rt.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) != 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
    }
    // Its waits end on time, not up to 50 us late as Linux lets them by default.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    epoll_event events[kBatch];
    std::vector<Client*> due;
    while (!m_stopRequested.load()) {
        const int n = Wait(events, kBatch);
        if (n < 0) {
            if (errno != EINTR) {
                // Not expected of a valid epoll descriptor; never spin on it.
                ::usleep(1000);
            }
            continue;
        }
        bool woken = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr) {
                std::uint64_t v = 0;
                [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &v, sizeof v);
                woken = true;
            } else {
                static_cast<Client*>(events[i].data.ptr)->OnReady(events[i].events);
            }
        }
        // Every deadline passed by now, in their order; one a client sets
        // while handled waits for the next turn.
        const Nanos now = Now();
        due.clear();
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
            Client* c = m_deadlines.begin()->second;
            m_deadlines.erase(m_deadlines.begin());
            c->m_deadline = -1;
            due.push_back(c);
        }
        for (Client* c : due) {
            c->OnDeadline();
        }
        // Calls last: one that removes a client never leaves an event of
        // this turn pointing at it.
        if (woken) {
            RunCalls();
        }
    }
}

}  // namespace tolvane::sim

#include "sim/SimUnit.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <utility>

#include "sim/EventLoop.h"

namespace tolvane::sim {
namespace {

// Wire layout, as the unit sees it.
constexpr std::uint8_t kAck = 0xFA;
constexpr std::uint8_t kNak = 0xFB;
constexpr std::uint8_t kIdentityRequest = 0xE0;
constexpr std::uint8_t kVersionRequest = 0xB0;
constexpr std::uint8_t kRequestSecond = 0x01;
constexpr std::uint8_t kFrameStart = 0xF0;
constexpr std::size_t kRequestLen = 2;
constexpr std::size_t kStartFrameLen = 8;
constexpr std::size_t kBlockFrameLen = 133;  // F0, address (3, MSB first), 128 payload, checksum
constexpr std::size_t kPayloadOffset = 4;
constexpr std::size_t kPayloadLen = 128;
constexpr std::size_t kChecksumOffset = 132;
constexpr std::uint32_t kEndAddress = 0xFFFFFF;
constexpr std::size_t kLongReplyLen = 30;
constexpr std::size_t kShortReplyLen = 10;
constexpr std::size_t kVersionReplyLen = 21;
constexpr std::size_t kVersionTextOffset = 14;
constexpr std::size_t kVersionTextLen = 6;

constexpr std::uint8_t kGarbage[] = {0x55, 0xFA, 0x00, 0xFB, 0xE8, 0xAA};
// Junk after a reply begins with stray acknowledgement bytes: a loader that
// kept them would take them for the answer to its next frame.
constexpr std::uint8_t kStrayAfter[] = {0xFA, 0xFA, 0x00, 0x55, 0xFB, 0xE8};

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kBitsPerByteNs = 10'000'000'000;  // 10 bits per byte, divided by the baud rate
// An unfinished request is dropped when nothing more arrived for this long: a real unit
// resynchronises on a quiet line, and a loader that wrote half a frame must not shift
// every later frame.
constexpr Nanos kIdleDropNs = 500 * kMs;
constexpr Nanos kBackOffNs = 10 * kMs;
// A terminal side that reads nothing for this long loses the reply.
constexpr Nanos kFullWaitNs = 2000 * kMs;
constexpr std::uint32_t kWatchRead = EPOLLIN | EPOLLET;
constexpr std::uint32_t kWatchReadWrite = EPOLLIN | EPOLLOUT | EPOLLET;

std::uint8_t SumBytes(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to) {
    unsigned sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += v[i];
    }
    return static_cast<std::uint8_t>(sum);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::uint8_t Lo7(int v) {
    return static_cast<std::uint8_t>(v & 0x7F);
}
std::uint8_t Hi(int v) {
    return static_cast<std::uint8_t>((v >> 7) & 0xFF);
}

}  // namespace

// One unit's side of the line, driven by the loop that serves it: every step
// is taken when input arrives or a deadline of the modelled wire passes, and
// nothing here waits.
struct SimUnit::Impl final : EventLoop::Client {
    Impl(UnitConfig c, std::shared_ptr<EventLoop> l, bool own)
        : config(std::move(c)), loop(std::move(l)), ownsLoop(own) {}

    const UnitConfig config;
    const std::shared_ptr<EventLoop> loop;
    const bool ownsLoop;  // the loop serves this unit alone and ends with it

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // end frame recorded, or line closed
    Received rec;                             // guarded by mutex
    bool lineClosed = false;                  // guarded by mutex
    std::string path;                         // guarded by mutex

    bool served = false;  // between Start and Stop; the owner's
    int masterFd = -1;
    int slaveFd = -1;  // kept open so the master never sees the terminal side vanish
    std::atomic<bool> offBench{false};  // taken off: nothing is answered

    // A reply on its way out.
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
        Nanos delayUntil = -1;  // a late reply: nothing leaves before this
        Nanos start = 0;        // paced: byte k leaves at start + (k + 1) byte times
        Nanos fullSince = -1;   // the terminal side has read nothing since then
    };

    // Owned by the loop's thread.
    // Input may be waiting: the line is watched edge-triggered, so this stays
    // set until a read finds nothing more.
    bool readable = false;
    bool writable = true;     // false from a write that found the line full until room is told
    Nanos quietSince = 0;     // the line's last activity: input, or the end of a reply
    Nanos backOffUntil = -1;  // a read failed: the next one not before this
    std::optional<Outgoing> out;
    std::vector<std::uint8_t> rx;
    std::vector<Nanos> rxDone;  // per byte of rx: when it could have crossed the wire
    Nanos rxWireFreeAt = 0;
    // When the last reply's last byte went out; -1: none since the last request.
    Nanos lastReplyAt = -1;
    // When the first byte of the request being handled began to cross the
    // wire, and that of the last good start frame (-1: none).
    Nanos requestBeganAt = 0;
    Nanos loadBeganAt = -1;
    // When the last byte of the request being handled had crossed the wire.
    Nanos requestDoneAt = 0;
    bool loading = false;
    bool haveLastAddress = false;
    std::uint32_t lastAddress = 0;
    bool lastAckClean = false;  // the last block frame got a lone, prompt 0xFA
    std::map<std::uint32_t, int> tries;
    int blocksAcked = 0;

    Nanos ByteNs() const {
        return config.paceBaud != 0 ? kBitsPerByteNs / static_cast<Nanos>(config.paceBaud) : 0;
    }

    void OnReady(std::uint32_t events) override;
    void OnDeadline() override { Pump(); }

    void Attach();
    void Detach();
    void Pump();
    enum class Step { Handled, NeedInput, Wait };
    Step ProcessOne(Nanos now, Nanos& wake);
    bool ReadInput(Nanos now);
    bool SendReply(Nanos now, Nanos& wake);
    void CloseLine();
    void Accept(const std::uint8_t* data, std::size_t n);
    void Handle(const std::vector<std::uint8_t>& req);
    void OnStartFrame(const std::vector<std::uint8_t>& f);
    void OnBlockFrame(const std::vector<std::uint8_t>& f);
    void OnEndFrame(const std::vector<std::uint8_t>& f);
    void ResetLoad();
    void Reply(const std::vector<std::uint8_t>& bytes, bool ack = false);
    std::vector<std::uint8_t> IdentityReply() const;
    std::vector<std::uint8_t> VersionReply() const;
};

void SimUnit::Impl::Attach() {
    rx.clear();
    rxDone.clear();
    out.reset();
    ResetLoad();
    readable = true;
    writable = true;
    backOffUntil = -1;
    quietSince = Now();
    loop->Watch(masterFd, kWatchRead, this);
    Pump();
}

void SimUnit::Impl::Detach() {
    if (masterFd >= 0) {
        loop->Unwatch(masterFd);
    }
    loop->SetDeadline(this, -1);
    out.reset();
}

void SimUnit::Impl::OnReady(std::uint32_t events) {
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        readable = true;
    }
    if ((events & EPOLLOUT) != 0 && !writable && masterFd >= 0) {
        writable = true;
        loop->Rewatch(masterFd, kWatchRead, this);
    }
    Pump();
}

// Does everything that is due now, in the order of the line: the reply on its
// way out, then each request that has crossed the wire, then more input; and
// sets the deadline of the next step.
void SimUnit::Impl::Pump() {
    Nanos wake = -1;
    for (;;) {
        if (masterFd < 0) {
            out.reset();
            wake = -1;
            break;
        }
        const Nanos now = Now();
        if (out) {
            if (!SendReply(now, wake)) {
                break;
            }
            out.reset();
            quietSince = std::max(quietSince, now);
            continue;
        }
        const Step step = ProcessOne(now, wake);
        if (step == Step::Handled) {
            continue;
        }
        if (step == Step::Wait) {
            break;
        }
        if (readable && now >= backOffUntil && ReadInput(now)) {
            continue;
        }
        if (readable && backOffUntil > now) {
            wake = backOffUntil;
        }
        if (!rx.empty()) {
            const Nanos dropAt = quietSince + kIdleDropNs;
            if (now >= dropAt) {
                std::lock_guard lock(mutex);
                rec.incompleteRequests += 1;
                rx.clear();
                rxDone.clear();
                continue;
            }
            wake = wake < 0 ? dropAt : std::min(wake, dropAt);
        }
        break;
    }
    loop->SetDeadline(this, wake);
}

// True when input arrived.
bool SimUnit::Impl::ReadInput(Nanos now) {
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd, buf, sizeof buf);
        if (n > 0) {
            // Less than asked for: nothing more was there, and whatever comes
            // later is announced again.
            readable = static_cast<std::size_t>(n) == sizeof buf;
            quietSince = now;
            Accept(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            readable = false;
            return false;
        }
        // EIO or hang-up: no terminal side is open. The kept slave fd normally
        // prevents this; try again a little later instead of spinning.
        backOffUntil = now + kBackOffNs;
        return false;
    }
}

// Takes the next request that has wholly crossed the wire, if any.
SimUnit::Impl::Step SimUnit::Impl::ProcessOne(Nanos now, Nanos& wake) {
    while (!rx.empty()) {
        std::size_t need = 0;
        if (rx[0] == kIdentityRequest || rx[0] == kVersionRequest) {
            need = kRequestLen;
            if (rx.size() >= 2 && rx[1] != kRequestSecond) {
                need = 0;
            }
        } else if (rx[0] == kFrameStart) {
            need = loading ? kBlockFrameLen : kStartFrameLen;
        }
        if (need == 0) {
            {
                std::lock_guard lock(mutex);
                rec.junkBytes += 1;
            }
            rx.erase(rx.begin());
            rxDone.erase(rxDone.begin());
            continue;
        }
        if (rx.size() < need) {
            return Step::NeedInput;
        }
        // Paced, a request is taken up one byte time after it has crossed the
        // wire, when the first byte of a prompt reply to it is due: one
        // wake-up of the loop for both.
        if (const Nanos takeUpAt = rxDone[need - 1] + ByteNs(); takeUpAt > now) {
            wake = takeUpAt;
            return Step::Wait;
        }
        std::vector<std::uint8_t> req(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(need));
        requestBeganAt = rxDone[0] - ByteNs();
        requestDoneAt = rxDone[need - 1];
        rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(need));
        rxDone.erase(rxDone.begin(), rxDone.begin() + static_cast<std::ptrdiff_t>(need));
        Handle(req);
        return Step::Handled;
    }
    return Step::NeedInput;
}

// Puts on the line what of the reply is due; true when the reply is over
// (sent, or lost with the line).
bool SimUnit::Impl::SendReply(Nanos now, Nanos& wake) {
    Outgoing& o = *out;
    if (o.delayUntil >= 0) {
        if (now < o.delayUntil) {
            wake = o.delayUntil;
            return false;
        }
        o.delayUntil = -1;
        o.start = now;
    }
    while (o.sent < o.bytes.size()) {
        // Paced, byte k leaves when it has fully crossed the wire: absolute
        // times from one start, so one late wake-up delays no later byte.
        std::size_t upTo = o.bytes.size();
        if (config.paceBaud != 0) {
            const auto due = [&](std::size_t k) {
                return o.start + static_cast<Nanos>(k + 1) * kBitsPerByteNs /
                                     static_cast<Nanos>(config.paceBaud);
            };
            upTo = o.sent;
            while (upTo < o.bytes.size() && due(upTo) <= now) {
                ++upTo;
            }
            if (upTo == o.sent) {
                wake = due(o.sent);
                return false;
            }
        }
        // Taken before the write: the loader may hear the reply before this
        // thread runs again, and the quiet time counted here must not come
        // out longer than the loader's.
        lastReplyAt = Now();
        const ssize_t w = ::write(masterFd, o.bytes.data() + o.sent, upTo - o.sent);
        if (w > 0) {
            o.sent += static_cast<std::size_t>(w);
            o.fullSince = -1;
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno == EAGAIN) {
            // The terminal side reads nothing: wait for room, told by EPOLLOUT.
            if (o.fullSince < 0) {
                o.fullSince = now;
            }
            if (now - o.fullSince >= kFullWaitNs) {
                return true;
            }
            if (writable) {
                writable = false;
                loop->Rewatch(masterFd, kWatchReadWrite, this);
            }
            wake = o.fullSince + kFullWaitNs;
            return false;
        }
        return true;
    }
    return true;
}

void SimUnit::Impl::CloseLine() {
    if (!config.linkPath.empty()) {
        ::unlink(config.linkPath.c_str());
    }
    Detach();
    CloseFd(masterFd);
    CloseFd(slaveFd);
    rx.clear();
    rxDone.clear();
    std::lock_guard lock(mutex);
    lineClosed = true;
    changed.notify_all();
}

void SimUnit::Impl::Accept(const std::uint8_t* data, std::size_t n) {
    const Nanos now = Now();
    if (lastReplyAt >= 0 && n > 0) {
        const Nanos quiet = now - lastReplyAt;
        lastReplyAt = -1;
        std::lock_guard lock(mutex);
        if (rec.shortestQuietNs < 0 || quiet < rec.shortestQuietNs) {
            rec.shortestQuietNs = quiet;
        }
    }
    const Nanos byteNs = config.paceBaud != 0 ? kBitsPerByteNs / config.paceBaud : 0;
    for (std::size_t i = 0; i < n; ++i) {
        rxWireFreeAt = std::max(now, rxWireFreeAt) + byteNs;
        rx.push_back(data[i]);
        rxDone.push_back(rxWireFreeAt);
    }
}

void SimUnit::Impl::ResetLoad() {
    loading = false;
    haveLastAddress = false;
    lastAckClean = false;
}

void SimUnit::Impl::Handle(const std::vector<std::uint8_t>& req) {
    if (req[0] == kIdentityRequest) {
        {
            std::lock_guard lock(mutex);
            rec.identityRequests += 1;
        }
        ResetLoad();
        Reply(IdentityReply());
    } else if (req[0] == kVersionRequest) {
        {
            std::lock_guard lock(mutex);
            rec.versionRequests += 1;
        }
        Reply(VersionReply());
    } else if (req.size() == kStartFrameLen) {
        OnStartFrame(req);
    } else {
        const std::uint32_t address =
            (std::uint32_t{req[1]} << 16) | (std::uint32_t{req[2]} << 8) | std::uint32_t{req[3]};
        if (address == kEndAddress) {
            OnEndFrame(req);
        } else {
            OnBlockFrame(req);
        }
    }
}

// F0 00 07 tt 01 2A 2C cc, cc = (tt - 0x32) & 0x7F.
void SimUnit::Impl::OnStartFrame(const std::vector<std::uint8_t>& f) {
    const bool good = f[1] == 0x00 && f[2] == 0x07 && f[4] == 0x01 && f[5] == 0x2A &&
                      f[6] == 0x2C && f[7] == ((f[3] - 0x32) & 0x7F);
    {
        std::lock_guard lock(mutex);
        rec.startFrames.push_back(f);
        if (!good) {
            rec.badChecksums += 1;
        }
    }
    if (good) {
        ResetLoad();
        loading = true;
        loadBeganAt = requestBeganAt;
        if (config.onStartFrame) {
            config.onStartFrame();
        }
    }
    if (!config.silentOnStart) {
        Reply({good ? kAck : kNak}, true);
    }
}

void SimUnit::Impl::OnBlockFrame(const std::vector<std::uint8_t>& f) {
    if (config.closeAfterBlocks >= 0 && blocksAcked >= config.closeAfterBlocks) {
        CloseLine();
        return;
    }
    const std::uint32_t address =
        (std::uint32_t{f[1]} << 16) | (std::uint32_t{f[2]} << 8) | std::uint32_t{f[3]};
    const std::uint32_t block = address >> 7;
    const int tryNo = ++tries[block];
    const bool sumGood = SumBytes(f, 1, kChecksumOffset) == f[kChecksumOffset];
    {
        std::lock_guard lock(mutex);
        rec.blockFrames.push_back(f);
        if (!sumGood) {
            rec.badChecksums += 1;
        }
    }
    if (!sumGood) {
        lastAckClean = false;
        Reply({kNak});
        return;
    }

    // Addresses rise in steps of 128; the same address again is a retry only when the
    // unit's answer to the frame before may not have reached the loader as an acknowledgement.
    const bool inSequence =
        address % kPayloadLen == 0 &&
        (!haveLastAddress || address > lastAddress || (address == lastAddress && !lastAckClean));
    haveLastAddress = true;
    lastAddress = address;
    if (!inSequence) {
        std::lock_guard lock(mutex);
        rec.outOfSequence += 1;
    }

    const auto silence = config.silentTries.find(block);
    if (silence != config.silentTries.end() && silence->second.count(tryNo) != 0) {
        lastAckClean = false;
        return;
    }
    const auto wrong = config.wrongAckTries.find(block);
    if (wrong != config.wrongAckTries.end() && wrong->second.count(tryNo) != 0) {
        lastAckClean = false;
        Reply({config.wrongAckByte}, true);
        return;
    }
    {
        std::lock_guard lock(mutex);
        rec.memory[address].assign(f.begin() + kPayloadOffset,
                                   f.begin() + kPayloadOffset + kPayloadLen);
    }
    blocksAcked += 1;
    lastAckClean = !config.silent && config.garbageBeforeReply == 0 && config.replyDelayMs == 0 &&
                   config.ackDelayMs == 0 && config.garbageAfterReply == 0;
    Reply({kAck}, true);
}

void SimUnit::Impl::OnEndFrame(const std::vector<std::uint8_t>& f) {
    const bool sumGood = SumBytes(f, 1, kChecksumOffset) == f[kChecksumOffset];
    ResetLoad();
    std::lock_guard lock(mutex);
    rec.endFrame = f;
    rec.endFrames += 1;
    if (loadBeganAt >= 0) {
        rec.loadNs = requestDoneAt - loadBeganAt;
        loadBeganAt = -1;
    }
    if (!sumGood) {
        rec.badChecksums += 1;
    }
    changed.notify_all();
}

void SimUnit::Impl::Reply(const std::vector<std::uint8_t>& bytes, bool ack) {
    if (config.silent || offBench.load()) {
        return;
    }
    Outgoing o;
    for (int i = 0; i < config.garbageBeforeReply; ++i) {
        o.bytes.push_back(kGarbage[static_cast<std::size_t>(i) % sizeof kGarbage]);
    }
    o.bytes.insert(o.bytes.end(), bytes.begin(), bytes.end());
    for (int i = 0; i < config.garbageAfterReply; ++i) {
        o.bytes.push_back(kStrayAfter[static_cast<std::size_t>(i) % sizeof kStrayAfter]);
    }
    const int delayMs = config.replyDelayMs + (ack ? config.ackDelayMs : 0);
    if (delayMs > 0) {
        o.delayUntil = requestDoneAt + delayMs * kMs;
    } else {
        // The unit answers at once: its reply follows the request on the
        // wire, however late the loop came to it.
        o.start = requestDoneAt;
    }
    out = std::move(o);
}

// E8 00 1C 00, code (LE) at 4..7, 127 - (fw & 0x7F), fw >> 7, v & 0x7F, v >> 7, zeros;
// short form E8 00 09 00, type, fw & 0x7F, fw >> 7, v & 0x7F, v >> 7, zeros.
std::vector<std::uint8_t> SimUnit::Impl::IdentityReply() const {
    if (!config.rawIdentityReply.empty()) {
        return config.rawIdentityReply;
    }
    const int fw = config.firmware;
    const int v = config.version;
    if (config.shortReply) {
        std::vector<std::uint8_t> r(
            std::max(kShortReplyLen, std::size_t(std::max(0, config.shortReplyLen))), 0x00);
        r[0] = 0xE8;
        r[2] = 0x09;
        r[4] = config.shortType;
        r[5] = Lo7(fw);
        r[6] = Hi(fw);
        r[7] = Lo7(v);
        r[8] = Hi(v);
        r.resize(static_cast<std::size_t>(std::max(0, config.shortReplyLen)));
        return r;
    }
    std::vector<std::uint8_t> r(
        std::max(kLongReplyLen, std::size_t(std::max(0, config.identityReplyLen))), 0x00);
    r[0] = 0xE8;
    r[2] = 0x1C;
    for (int i = 0; i < 4; ++i) {
        r[4 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(config.identityCode >> (8 * i));
    }
    r[8] = static_cast<std::uint8_t>(127 - Lo7(fw));
    r[9] = Hi(fw);
    r[10] = Lo7(v);
    r[11] = Hi(v);
    r.resize(static_cast<std::size_t>(std::max(0, config.identityReplyLen)));
    return r;
}

// B8 00 14 00, zeros, six characters of version text at 14..19 (zero-padded), zero.
std::vector<std::uint8_t> SimUnit::Impl::VersionReply() const {
    std::vector<std::uint8_t> r(
        std::max(kVersionReplyLen, std::size_t(std::max(0, config.versionReplyLen))), 0x00);
    r[0] = 0xB8;
    r[2] = 0x14;
    for (std::size_t i = 0; i < kVersionTextLen && i < config.versionText.size(); ++i) {
        r[kVersionTextOffset + i] = static_cast<std::uint8_t>(config.versionText[i]);
    }
    r.resize(static_cast<std::size_t>(std::max(0, config.versionReplyLen)));
    return r;
}

SimRack::SimRack() : m_loop(std::make_shared<EventLoop>()) {
    m_loop->Start();
}

SimRack::~SimRack() {
    m_loop->Shutdown();
}

SimUnit::SimUnit(UnitConfig config)
    : m_impl(std::make_unique<Impl>(std::move(config), std::make_shared<EventLoop>(), true)) {}

SimUnit::SimUnit(UnitConfig config, SimRack& rack)
    : m_impl(std::make_unique<Impl>(std::move(config), rack.m_loop, false)) {}

SimUnit::~SimUnit() {
    Stop();
}

bool SimUnit::Start() {
    Impl& d = *m_impl;
    if (d.served) {
        return false;
    }
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return false;
    }
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
        CloseFd(slave);
        ::close(master);
        return false;
    }
    ::cfmakeraw(&tio);
    const int flags = ::fcntl(master, F_GETFL);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0 || flags < 0 ||
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0 || !d.loop->Start()) {
        ::close(slave);
        ::close(master);
        return false;
    }
    CloseFd(d.masterFd);
    CloseFd(d.slaveFd);
    d.masterFd = master;
    d.slaveFd = slave;
    if (!d.config.linkPath.empty()) {
        ::unlink(d.config.linkPath.c_str());
        if (::symlink(name, d.config.linkPath.c_str()) != 0) {
            CloseFd(d.masterFd);
            CloseFd(d.slaveFd);
            return false;
        }
    }
    {
        std::lock_guard lock(d.mutex);
        d.path = d.config.linkPath.empty() ? std::string(name) : d.config.linkPath;
        d.lineClosed = false;
    }
    d.served = true;
    d.loop->Call([&d] { d.Attach(); });
    return true;
}

void SimUnit::Stop() {
    Impl& d = *m_impl;
    if (d.served) {
        d.loop->Call([&d] { d.Detach(); });
        if (d.ownsLoop) {
            d.loop->Shutdown();
        }
        d.served = false;
        std::lock_guard lock(d.mutex);
        d.lineClosed = true;
        d.changed.notify_all();
    }
    if (!d.config.linkPath.empty()) {
        ::unlink(d.config.linkPath.c_str());
    }
    CloseFd(d.masterFd);
    CloseFd(d.slaveFd);
}

std::string SimUnit::DevicePath() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->path;
}

void SimUnit::Hangup() {
    Impl& d = *m_impl;
    if (!d.served) {
        if (!d.config.linkPath.empty()) {
            ::unlink(d.config.linkPath.c_str());
        }
        CloseFd(d.masterFd);
        CloseFd(d.slaveFd);
        return;
    }
    d.loop->Call([&d] {
        if (d.masterFd >= 0) {
            d.CloseLine();
        }
    });
}

void SimUnit::SetOnBench(bool on) {
    m_impl->offBench = !on;
}

Received SimUnit::Snapshot() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->rec;
}

int SimUnit::EndFrames() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->rec.endFrames;
}

bool SimUnit::WaitForEndFrame(int timeoutMs) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                    [this] { return !m_impl->rec.endFrame.empty(); });
}

std::vector<std::uint8_t> SimUnit::MemoryImage(std::uint32_t base, std::size_t length) const {
    std::vector<std::uint8_t> image(length, 0xFF);
    const std::uint64_t lo = base;
    const std::uint64_t hi = lo + length;
    std::lock_guard lock(m_impl->mutex);
    for (const auto& [address, block] : m_impl->rec.memory) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::uint64_t at = std::uint64_t{address} + i;
            if (at >= lo && at < hi) {
                image[static_cast<std::size_t>(at - lo)] = block[i];
            }
        }
    }
    return image;
}

}  // namespace tolvane::sim

#include "platform/parallel_port.h"
#include "platform/last_error.h"
#include "platform/posix/device_write.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qvplatform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at its abort flag.
constexpr int kWaitSliceMs = 10;

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool Aborted(const std::atomic<int32_t>* abort) { return abort && abort->load() != 0; }

// The failure of `call` with errno (or an explicit code): 0 for the caller to return.
int Fail(const char* call, const std::string& path) {
    SetPlatformError(call, path);
    return 0;
}

int Fail(const char* call, const std::string& path, int code) {
    SetPlatformError(call, path, code);
    return 0;
}

int NotOpen(const char* call) {
    SetPlatformErrorText(call, "", "the port is not open");
    return 0;
}

}  // namespace

// A terminal (a test's pty) is held with TIOCEXCL, anything else with an
// exclusive lock.
struct ParallelPort::Impl {
    int fd = -1;
    bool exclusiveTty = false;
    std::string path;   // the device opened, for failure reports
    mutable std::mutex lock;   // the time-outs: both threads read them
    ParallelTimeouts timeouts;
};

ParallelPort::ParallelPort() : m(std::make_unique<Impl>()) {}

ParallelPort::~ParallelPort() { Close(); }

bool ParallelPort::IsOpen() const { return m->fd >= 0; }

intptr_t ParallelPort::Handle() const { return m->fd; }

int ParallelPort::Open(const std::string& path) {
    if (m->fd >= 0) {
        SetPlatformErrorText("open", path, "the port is open already");
        return 0;
    }
    if (path.empty()) return Fail("open", path, ENOENT);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail("open", path);
    // Not shared. A terminal (a test's pty) is held with TIOCEXCL; anything
    // else with an exclusive lock, which the lp driver's own single-opener
    // rule backs up.
    if (::isatty(fd)) {
        ::ioctl(fd, TIOCEXCL);
        m->exclusiveTty = true;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Fail("flock", path);
        ::close(fd);
        return 0;
    }
    m->fd = fd;
    m->path = path;
    return 1;
}

void ParallelPort::Close() {
    if (m->fd < 0) return;
    if (m->exclusiveTty) ::ioctl(m->fd, TIOCNXCL);
    m->exclusiveTty = false;
    ::close(m->fd);
    m->fd = -1;
}

int ParallelPort::SetTimeouts(const ParallelTimeouts& t) {
    if (m->fd < 0) return NotOpen("SetTimeouts");
    std::lock_guard<std::mutex> g(m->lock);
    m->timeouts = t;
    return 1;
}

int ParallelPort::GetTimeouts(ParallelTimeouts* t) const {
    if (m->fd < 0 || !t) return NotOpen("GetTimeouts");
    std::lock_guard<std::mutex> g(m->lock);
    *t = m->timeouts;
    return 1;
}

int ParallelPort::Read(void* buf, uint32_t n, uint32_t* got, const std::atomic<int32_t>* abort) {
    *got = 0;
    if (m->fd < 0) return NotOpen("read");
    if (n == 0) return 1;
    ParallelTimeouts t;
    {
        std::lock_guard<std::mutex> g(m->lock);
        t = m->timeouts;
    }
    uint64_t totalMs = static_cast<uint64_t>(t.readMultiplier) * n + t.readConstant;
    auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    uint8_t* p = static_cast<uint8_t*>(buf);
    for (;;) {
        ssize_t r = ::read(m->fd, p + *got, n - *got);
        if (r > 0) {
            *got += static_cast<uint32_t>(r);
            if (*got == n) return 1;
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return *got > 0 ? 1 : Fail("read", m->path);
        // Something arrived and nothing more is waiting: done.
        if (*got > 0) return 1;
        int left = RemainingMs(deadline);
        if (left == 0 || Aborted(abort)) return 1;
        pollfd pf{m->fd, POLLIN, 0};
        int slice = left < kWaitSliceMs ? left : kWaitSliceMs;
        if (::poll(&pf, 1, slice) < 0 && errno != EINTR) return Fail("poll", m->path);
        if (pf.revents & (POLLERR | POLLNVAL)) return Fail("read", m->path, EIO);
        // A hang-up with nothing to read (the far side of a pty went away):
        // wait out the slice instead of spinning on it.
        if ((pf.revents & POLLHUP) && !(pf.revents & POLLIN)) ::usleep(kWaitSliceMs * 1000);
    }
}

int ParallelPort::Write(const void* buf, uint32_t n, uint32_t* written, const std::atomic<int32_t>* abort) {
    *written = 0;
    if (m->fd < 0) return NotOpen("write");
    ParallelTimeouts t;
    {
        std::lock_guard<std::mutex> g(m->lock);
        t = m->timeouts;
    }
    uint64_t totalMs = static_cast<uint64_t>(t.writeMultiplier) * n + t.writeConstant;
    return WriteDevice(m->fd, m->path, buf, n, totalMs, written, abort);
}

int ParallelPort::QueryStatus(uint8_t* status) const {
    if (m->fd < 0) return NotOpen("ioctl LPGETSTATUS");
    int lp = 0;
    if (::ioctl(m->fd, LPGETSTATUS, &lp) != 0) return Fail("ioctl LPGETSTATUS", m->path);
    if (status) *status = ParallelStatusFromLp(lp);
    return 1;
}

}  // namespace qvplatform

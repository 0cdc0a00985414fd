/*
 * Pushes a buffer into a descriptor by alternating write and poll until all bytes are taken. Each
 * round looks at the abort flag, then writes, and waits only when the device took nothing. The
 * deadline is fixed once at entry, so progress does not extend it. The count in *written is kept
 * up to date, so it also holds for a transfer that fails halfway.
 */
#include "platform/posix/device_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single poll while waiting for room, so that an abort flag is
// seen promptly.
constexpr int kWaitSliceMs = 10;

int Fail(const char* call, const std::string& path, int code) {
    SetPlatformError(call, path, code);
    return 0;
}

}  // namespace

int WriteDevice(int fd, const std::string& path, const void* buf, uint32_t n, uint64_t totalMs, uint32_t* written,
                const std::atomic<int32_t>* abort) {
    *written = 0;
    const bool bounded = totalMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (*written < n) {
        if (abort && abort->load()) {
            SetPlatformErrorText("write", path, "cancelled");
            return 0;
        }
        ssize_t w = ::write(fd, p + *written, n - *written);
        if (w > 0) {
            *written += static_cast<uint32_t>(w);
            continue;
        }
        // A full buffer (EAGAIN), a signal (EINTR) and a count of zero are no failures; they go on
        // to the wait.
        if (w < 0 && errno != EAGAIN && errno != EINTR) return Fail("write", path, errno);
        int slice = kWaitSliceMs;
        if (bounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Fail("write", path, ETIMEDOUT);
            // The last wait is cut to the time left: with 4 ms remaining, poll gets 4, not 10.
            if (left < slice) slice = static_cast<int>(left);
        }
        pollfd pf{fd, POLLOUT, 0};
        if (::poll(&pf, 1, slice) < 0 && errno != EINTR) return Fail("poll", path, errno);
        // An error condition on the descriptor has no errno to take.
        if (pf.revents & (POLLERR | POLLNVAL)) return Fail("write", path, EIO);
    }
    return 1;
}

}  // namespace qvplatform

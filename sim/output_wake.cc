/*
 * Turns queued model output and calls to Wake into bytes in a pipe, whose read end stays readable
 * until Drain empties it.
 */
#include "output_wake.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qvsim {

bool OutputWake::Start(std::string* error) {
    if (m_pipe[0] >= 0) return true;
    // Non-blocking at both ends: Drain's loop stops at an empty pipe, and a write to a full one is
    // dropped, which is harmless as the pipe is readable already.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = std::string("pipe2: ") + std::strerror(errno);
        m_pipe[0] = m_pipe[1] = -1;
        return false;
    }
    const int wfd = m_pipe[1];
    m_listener = m_model.AddOutputListener([wfd] {
        uint8_t b = 1;
        (void)!::write(wfd, &b, 1);
    });
    return true;
}

void OutputWake::Stop() {
    // Must come before the close: removal waits for a running callback, so none writes to a closed
    // descriptor.
    if (m_listener) m_model.RemoveOutputListener(m_listener);
    m_listener = 0;
    for (int& fd : m_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void OutputWake::Wake() {
    if (m_pipe[1] < 0) return;
    uint8_t b = 1;
    (void)!::write(m_pipe[1], &b, 1);
}

void OutputWake::Drain() {
    uint8_t buf[256];
    while (m_pipe[0] >= 0 && ::read(m_pipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace qvsim

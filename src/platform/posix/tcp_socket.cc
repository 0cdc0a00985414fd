/*
 * Wraps IPv4 TCP sockets in plain functions that pass the descriptor around as an integer. A
 * caller creates a socket, connects it, then sends and receives, and closes it itself. Failures go
 * to the platform error record, while a call that merely has to wait gets a separate return value
 * and leaves no error.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include "platform/last_error.h"
#include "platform/net_address.h"

namespace qvplatform {
namespace {
void Fail(const char* what) { SetPlatformError(what, ""); }
}  // namespace

intptr_t TcpCreate() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail("socket");
        return kInvalidSocket;
    }
    // The printer protocol is short commands answered one by one: without
    // this each small write waits for the peer's delayed acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ClearPlatformError();
    return fd;
}

// CheckDestination turns the text into an address in host byte order, hence the htonl below; a
// refusal there ends the call before any connection attempt.
int TcpConnect(intptr_t sock, const char* text, uint16_t port) {
    uint32_t addr = 0;
    if (!CheckDestination("connect", text, port, &addr)) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    if (::connect(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ClearPlatformError();
        return 0;
    }
    // An interrupted connect carries on in the kernel just like a non-blocking one, so both are
    // reported as pending, not failed.
    if (errno == EINPROGRESS || errno == EINTR) return kConnectInProgress;
    SetPlatformError("connect", FormatEndpoint(addr, port));
    return -1;
}

namespace {
// No room in the socket now, or a signal came first: not a failure.
bool SendWouldWait(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ENOBUFS; }
}  // namespace

// Returns the bytes taken, possibly fewer than n, or 0 when the caller should try again.
// MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that would end
// the process.
int32_t TcpSend(intptr_t sock, const void* data, int32_t n) {
    ssize_t r = ::send(static_cast<int>(sock), data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (r < 0) {
        if (SendWouldWait(errno)) return 0;
        Fail("send");
        return kSendFailed;
    }
    return static_cast<int32_t>(r);
}

// MSG_DONTWAIT keeps this from blocking even on a blocking socket, which is what TcpCreate makes.
// Here "try again" is -1, not the 0 of TcpSend.
int32_t TcpSendNow(intptr_t sock, const void* data, int32_t n) {
    ssize_t r = ::send(static_cast<int>(sock), data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) return static_cast<int32_t>(r);
    if (r == 0 || SendWouldWait(errno)) return -1;
    Fail("send");
    return kSendFailed;
}

int TcpWaitReadable(intptr_t sock, uint32_t ms) {
    pollfd p{static_cast<int>(sock), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r < 0 && errno != EINTR) Fail("poll");
    // An error or a closed socket counts as readable: recv then tells.
    return r != 0 ? 1 : 0;
}

// Returns the byte count, 0 once the peer has closed its side, -1 when nothing is waiting, and -2
// on a recorded failure.
int32_t TcpRecv(intptr_t sock, void* buf, int32_t n) {
    ssize_t r = ::recv(static_cast<int>(sock), buf, static_cast<size_t>(n), MSG_DONTWAIT);
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
        Fail("recv");
        return -2;
    }
    return static_cast<int32_t>(r);
}

// Ends both directions but keeps the descriptor, so TcpClose is still needed.
void TcpShutdown(intptr_t sock) {
    if (sock >= 0) ::shutdown(static_cast<int>(sock), SHUT_RDWR);
}

void TcpShutdownSend(intptr_t sock) {
    if (sock >= 0) ::shutdown(static_cast<int>(sock), SHUT_WR);
}

// Bytes sent or queued that the peer has not acknowledged yet; -1 means the count is not
// available, which differs from 0, nothing outstanding.
int64_t TcpUnacknowledged(intptr_t sock) {
#ifdef SIOCOUTQ
    int n = 0;
    if (sock >= 0 && ::ioctl(static_cast<int>(sock), SIOCOUTQ, &n) == 0) return n;
#else
    (void)sock;
#endif
    return -1;
}

void TcpClose(intptr_t sock) {
    if (sock >= 0) ::close(static_cast<int>(sock));
}

}  // namespace qvplatform

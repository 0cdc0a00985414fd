/*
 * Wraps IPv4 datagram sockets in plain functions around an integer handle. Sending checks the
 * destination first; receiving is split into a timed wait and a read that does not block. To stop
 * a thread that waits for data, UdpWakeWaiter sends the socket an empty datagram.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/last_error.h"
#include "platform/net_address.h"

namespace qvplatform {
namespace {
void Fail(const char* what) { SetPlatformError(what, ""); }
}  // namespace

intptr_t UdpCreate() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail("socket");
        return -1;
    }
    return fd;
}

int32_t UdpSendTo(intptr_t sock, const char* text, uint16_t port, const void* data, int32_t n) {
    uint32_t addr = 0;
    // A refused destination ends here, before the socket is touched.
    if (!CheckDestination("sendto", text, port, &addr)) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    ssize_t r = ::sendto(static_cast<int>(sock), data, static_cast<size_t>(n), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r < 0) {
        SetPlatformError("sendto", FormatEndpoint(addr, port));
        return -1;
    }
    ClearPlatformError();
    return static_cast<int32_t>(r);
}

// The system refuses broadcast destinations with EACCES until this option is on.
int UdpSetBroadcast(intptr_t sock, bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
        Fail("setsockopt SO_BROADCAST");
        return -1;
    }
    return 0;
}

int UdpSetNonBlocking(intptr_t sock) {
    int fd = static_cast<int>(sock);
    int flags = ::fcntl(fd, F_GETFL, 0);
    // The old flags are read first and kept, because F_SETFL replaces the whole set.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        Fail("fcntl O_NONBLOCK");
        return -1;
    }
    return 0;
}

int UdpWaitReadable(intptr_t sock, uint32_t ms) {
    pollfd p{static_cast<int>(sock), POLLIN, 0};
    // Needs POLLIN itself: a timeout, a failed poll or a bare error condition all give 0.
    return ::poll(&p, 1, static_cast<int>(ms)) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

// A return of 0 is an empty datagram, not an end of stream. A datagram longer than n is cut and
// its rest is lost.
int32_t UdpRecvFrom(intptr_t sock, void* buf, int32_t n, char* from) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t r = ::recvfrom(static_cast<int>(sock), buf, static_cast<size_t>(n), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&sa), &len);
    if (r < 0) {
        // Having nothing to read is normal here, so -1 records an error only for other causes.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Fail("recvfrom");
        return -1;
    }
    // The sender's address is optional; the buffer must hold the text and its terminating zero.
    if (from) {
        std::string text = FormatIPv4(ntohl(sa.sin_addr.s_addr));
        std::memcpy(from, text.c_str(), text.size() + 1);
    }
    return static_cast<int32_t>(r);
}

// Makes the socket readable, so a thread in UdpWaitReadable returns 1 and its UdpRecvFrom then
// gives 0.
int UdpWakeWaiter(intptr_t sock) {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    // Port 0 means the socket is not bound yet, so no datagram could reach it.
    if (::getsockname(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_port == 0) return -1;
    if (self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Its own address, never another host: the destination guard has nothing to judge.
    return ::sendto(static_cast<int>(sock), "", 0, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 ? 0 : -1;
}

void UdpShutdown(intptr_t sock) {
    if (sock >= 0) ::shutdown(static_cast<int>(sock), SHUT_RDWR);
}

void UdpClose(intptr_t sock) {
    if (sock >= 0) ::close(static_cast<int>(sock));
}

}  // namespace qvplatform

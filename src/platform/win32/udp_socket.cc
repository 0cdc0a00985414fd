/*
 * Sends and receives IPv4 datagrams through Winsock, with the socket carried as an intptr_t and -1
 * for none. A receiver waits in UdpWaitReadable, then calls UdpRecvFrom, which polls once more
 * before it reads. Another thread can end that wait with UdpWakeWaiter, which makes the socket
 * readable by sending it an empty datagram. Waiting, receiving and waking tell a failure by their
 * return value alone.
 */
#include "platform/udp_socket.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/last_error.h"
#include "platform/net_address.h"
#include "platform/win32/win_error.h"

namespace qvplatform {
namespace {

SOCKET S(intptr_t sock) { return static_cast<SOCKET>(sock); }

}  // namespace

intptr_t UdpCreate() {
    if (!WinsockReady()) {
        SetPlatformErrorText("WSAStartup", "", "Winsock 1.1 is not available");
        return -1;
    }
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        SetWinsockError("socket");
        return -1;
    }
    return static_cast<intptr_t>(s);
}

int32_t UdpSendTo(intptr_t sock, const char* text, uint16_t port, const void* data, int32_t n) {
    // CheckDestination fills this in host byte order, so it is swapped for the socket address but
    // passed to FormatEndpoint as it is.
    uint32_t addr = 0;
    if (!CheckDestination("sendto", text, port, &addr)) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    sa.sin_addr.s_addr = ::htonl(addr);
    int r = ::sendto(S(sock), static_cast<const char*>(data), n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r == SOCKET_ERROR) {
        SetWinsockError("sendto", FormatEndpoint(addr, port));
        return -1;
    }
    ClearPlatformError();
    return r;
}

int UdpSetBroadcast(intptr_t sock, bool on) {
    BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(S(sock), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
        SetWinsockError("setsockopt SO_BROADCAST");
        return -1;
    }
    return 0;
}

int UdpSetNonBlocking(intptr_t sock) {
    u_long on = 1;
    if (::ioctlsocket(S(sock), FIONBIO, &on) != 0) {
        SetWinsockError("ioctlsocket FIONBIO");
        return -1;
    }
    return 0;
}

int UdpWaitReadable(intptr_t sock, uint32_t ms) {
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(S(sock), &rd);
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    // A select error gives 0, just like a time-out.
    return ::select(0, &rd, nullptr, nullptr, &tv) > 0 ? 1 : 0;
}

// Returns the datagram's length, where 0 is an empty datagram such as the wake-up one, and -1 when
// there is none to hand out. No size is passed for from, so it must have room for the address text
// and its closing zero.
int32_t UdpRecvFrom(intptr_t sock, void* buf, int32_t n, char* from) {
    // Without a datagram waiting recvfrom would block a socket left blocking.
    if (!UdpWaitReadable(sock, 0)) return -1;
    sockaddr_in sa{};
    int len = sizeof sa;
    int r = ::recvfrom(S(sock), static_cast<char*>(buf), n, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    // WSAECONNRESET here is an earlier datagram's port-unreachable notice,
    // WSAEMSGSIZE a datagram longer than n: neither is one to hand out.
    if (r == SOCKET_ERROR) return -1;
    if (from) {
        std::string text = FormatIPv4(::ntohl(sa.sin_addr.s_addr));
        std::memcpy(from, text.c_str(), text.size() + 1);
    }
    return r;
}

int UdpWakeWaiter(intptr_t sock) {
    sockaddr_in self{};
    int len = sizeof self;
    // Port 0 means the socket is not bound yet, so nothing could reach it.
    if (::getsockname(S(sock), reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_port == 0) return -1;
    // A socket bound to all interfaces reports the wildcard address, which is no destination;
    // loopback reaches it.
    if (self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Its own address, never another host: the destination guard has nothing to judge.
    return ::sendto(S(sock), "", 0, 0, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 ? 0 : -1;
}

void UdpShutdown(intptr_t sock) {
    if (sock != -1) ::shutdown(S(sock), SD_BOTH);
}

void UdpClose(intptr_t sock) {
    if (sock != -1) ::closesocket(S(sock));
}

}  // namespace qvplatform

#include "platform/tcp_socket.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/last_error.h"
#include "platform/net_address.h"
#include "platform/win32/win_error.h"

namespace qvplatform {
namespace {

SOCKET S(intptr_t sock) { return static_cast<SOCKET>(sock); }

// A select on a socket this side has shut down need not return (Wine's
// never does), so waits run in slices and end once the socket is in this
// set: TcpShutdown puts it there, TcpClose takes it out before the handle
// can be reused.
constexpr uint32_t kShutdownCheckMs = 20;

struct ShutDownSockets {
    std::mutex lock;
    std::set<intptr_t> socks;
};

ShutDownSockets& ShutDown() {
    static ShutDownSockets s;
    return s;
}

bool IsShutDown(intptr_t sock) {
    ShutDownSockets& s = ShutDown();
    std::lock_guard<std::mutex> g(s.lock);
    return s.socks.count(sock) != 0;
}

int SelectOnce(intptr_t sock, uint32_t ms) {
    fd_set rd, ex;
    FD_ZERO(&rd);
    FD_ZERO(&ex);
    FD_SET(S(sock), &rd);
    FD_SET(S(sock), &ex);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return ::select(0, &rd, nullptr, &ex, &tv);
}

// Waits up to ms for the socket to be readable (or in error, or shut down).
int Readable(intptr_t sock, uint32_t ms) {
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    for (;;) {
        if (IsShutDown(sock)) return 1;
        ULONGLONG now = ::GetTickCount64();
        uint32_t left = now < deadline ? static_cast<uint32_t>(deadline - now) : 0;
        int r = SelectOnce(sock, left < kShutdownCheckMs ? left : kShutdownCheckMs);
        if (r != 0 || left <= kShutdownCheckMs) return r;
    }
}

}  // namespace

intptr_t TcpCreate() {
    if (!WinsockReady()) {
        SetPlatformErrorText("WSAStartup", "", "Winsock 1.1 is not available");
        return kInvalidSocket;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        SetWinsockError("socket");
        return kInvalidSocket;
    }
    // Short commands answered one by one: without this each small write
    // waits for the peer's delayed acknowledgement.
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ClearPlatformError();
    return static_cast<intptr_t>(s);
}

int TcpConnect(intptr_t sock, const char* text, uint16_t port) {
    uint32_t addr = 0;
    if (!CheckDestination("connect", text, port, &addr)) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    sa.sin_addr.s_addr = ::htonl(addr);
    if (::connect(S(sock), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ClearPlatformError();
        return 0;
    }
    int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR) return kConnectInProgress;
    SetPlatformError("connect", FormatEndpoint(addr, port), e);
    return -1;
}

int32_t TcpSend(intptr_t sock, const void* data, int32_t n) {
    int r = ::send(S(sock), static_cast<const char*>(data), n, 0);
    if (r == SOCKET_ERROR) {
        const int e = ::WSAGetLastError();
        // No room or an interrupted call: nothing went, nothing failed.
        if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAENOBUFS) return 0;
        SetWinsockError("send");
        return kSendFailed;
    }
    return r;
}

int32_t TcpSendNow(intptr_t, const void*, int32_t) {
    // Winsock 1.1 has no per-call non-blocking send, and switching the socket
    // would affect the receiver: everything goes through the sender thread.
    return -1;
}

int TcpWaitReadable(intptr_t sock, uint32_t ms) {
    // An error or a closed socket counts as readable: recv then tells.
    return Readable(sock, ms) != 0 ? 1 : 0;
}

int32_t TcpRecv(intptr_t sock, void* buf, int32_t n) {
    // Winsock 1.1 has no per-call non-blocking flag: recv only what is there.
    int ready = Readable(sock, 0);
    if (ready == 0) return -1;
    if (ready == SOCKET_ERROR) {
        SetWinsockError("select");
        return -2;
    }
    int r = ::recv(S(sock), static_cast<char*>(buf), n, 0);
    if (r == SOCKET_ERROR) {
        int e = ::WSAGetLastError();
        if (e == WSAEWOULDBLOCK || e == WSAEINTR) return -1;
        SetWinsockError("recv");
        return -2;
    }
    if (r == 0) {
        // No bytes after a connect that failed on its way is that failure,
        // not the peer's orderly end.
        int error = 0;
        int len = sizeof error;
        if (::getsockopt(S(sock), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 && error != 0) {
            SetPlatformError("recv", "", error);
            return -2;
        }
    }
    return r;
}

void TcpShutdown(intptr_t sock) {
    if (sock == kInvalidSocket) return;
    {
        ShutDownSockets& s = ShutDown();
        std::lock_guard<std::mutex> g(s.lock);
        s.socks.insert(sock);
    }
    ::shutdown(S(sock), SD_BOTH);
}

void TcpShutdownSend(intptr_t sock) {
    if (sock != kInvalidSocket) ::shutdown(S(sock), SD_SEND);
}

int64_t TcpUnacknowledged(intptr_t) {
    // Winsock 1.1 does not say; the peer's end of the stream tells instead.
    return -1;
}

void TcpClose(intptr_t sock) {
    if (sock == kInvalidSocket) return;
    {
        ShutDownSockets& s = ShutDown();
        std::lock_guard<std::mutex> g(s.lock);
        s.socks.erase(sock);
    }
    ::closesocket(S(sock));
}

}  // namespace qvplatform

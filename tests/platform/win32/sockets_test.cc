// TCP and UDP through Winsock 1.1 against listeners of the test's own on
// 127.0.0.1, and the loopback guard in front of both.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/net_address.h"
#include "platform/settings.h"
#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

constexpr const char* kLoopback = "127.0.0.1";
constexpr uint32_t kReplyWaitMs = 5000;

// The test's end of a connection or datagram exchange: plain Winsock.
struct TestSocket {
    SOCKET s = INVALID_SOCKET;
    explicit TestSocket(SOCKET v = INVALID_SOCKET) : s(v) {}
    ~TestSocket() { Close(); }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    void Close() {
        if (s != INVALID_SOCKET) ::closesocket(s);
        s = INVALID_SOCKET;
    }
};

void StartWinsock() {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
}

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    sa.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return sa;
}

// Binds s to 127.0.0.1 on a free port and returns the port (0 on failure).
uint16_t BindLoopback(SOCKET s) {
    sockaddr_in sa = LoopbackAddress(0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 0;
    int len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ::ntohs(sa.sin_port);
}

bool WaitReadable(SOCKET s, uint32_t ms) {
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(s, &rd);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return ::select(0, &rd, nullptr, nullptr, &tv) > 0;
}

// Before any test of this program has started Winsock: the library's own
// 1.1 start-up is what makes its sockets work.
TEST(Win32Winsock, LibraryStartsWinsockItself) {
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe != INVALID_SOCKET) {
        ::closesocket(probe);
        GTEST_SKIP() << "Winsock was already started in this process";
    }
    EXPECT_EQ(::WSAGetLastError(), WSANOTINITIALISED);
    intptr_t tcp = TcpCreate();
    ASSERT_NE(tcp, kInvalidSocket) << DescribePlatformError(LastPlatformError());
    EXPECT_EQ(DescribePlatformError(LastPlatformError()), "");
    intptr_t udp = UdpCreate();
    EXPECT_NE(udp, -1) << DescribePlatformError(LastPlatformError());
    TcpClose(tcp);
    UdpClose(udp);
}

// A listener on 127.0.0.1 and the library's socket connected to it.
class Win32Tcp : public ::testing::Test {
protected:
    void SetUp() override {
        StartWinsock();
        listener.s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(listener.s, INVALID_SOCKET);
        port = BindLoopback(listener.s);
        ASSERT_NE(port, 0);
        ASSERT_EQ(::listen(listener.s, 4), 0);
        sock = TcpCreate();
        ASSERT_NE(sock, kInvalidSocket) << DescribePlatformError(LastPlatformError());
        ASSERT_EQ(TcpConnect(sock, kLoopback, port), 0) << DescribePlatformError(LastPlatformError());
        EXPECT_EQ(DescribePlatformError(LastPlatformError()), "");
        ASSERT_TRUE(WaitReadable(listener.s, kReplyWaitMs));
        peer.s = ::accept(listener.s, nullptr, nullptr);
        ASSERT_NE(peer.s, INVALID_SOCKET);
    }
    void TearDown() override { TcpClose(sock); }

    // Everything the peer receives until it has n bytes (or the wait ends).
    std::string PeerReceive(size_t n) {
        std::string got;
        char buf[4096];
        while (got.size() < n && WaitReadable(peer.s, kReplyWaitMs)) {
            int r = ::recv(peer.s, buf, sizeof buf, 0);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // The library's side: waits for and reads what is there.
    std::string Receive(size_t n) {
        std::string got;
        char buf[4096];
        while (got.size() < n && TcpWaitReadable(sock, kReplyWaitMs) == 1) {
            int32_t r = TcpRecv(sock, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    TestSocket listener, peer;
    uint16_t port = 0;
    intptr_t sock = kInvalidSocket;
};

TEST_F(Win32Tcp, BytesBothWays) {
    const std::string command("\x1b\x40\x00\x0d\x0a\xff", 6);
    ASSERT_EQ(TcpSend(sock, command.data(), static_cast<int32_t>(command.size())), 6);
    EXPECT_EQ(PeerReceive(command.size()), command);

    const std::string answer("\x10\x04\x01\x00status", 10);
    ASSERT_EQ(::send(peer.s, answer.data(), static_cast<int>(answer.size()), 0), 10);
    EXPECT_EQ(Receive(answer.size()), answer);
}

// A large write arrives whole and in order while the peer reads slowly.
TEST_F(Win32Tcp, LargeSendArrivesWhole) {
    std::string data(512 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::string got;
    std::thread reader([&] { got = PeerReceive(data.size()); });
    size_t sent = 0;
    while (sent < data.size()) {
        int32_t r = TcpSend(sock, data.data() + sent, static_cast<int32_t>(data.size() - sent));
        ASSERT_GT(r, 0) << DescribePlatformError(LastPlatformError());
        sent += static_cast<size_t>(r);
    }
    reader.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

// Nothing there: recv must not block a blocking socket, and the wait ends
// at its time-out.
TEST_F(Win32Tcp, NothingWaitingNeitherBlocksNorReports) {
    char buf[16];
    EXPECT_EQ(TcpRecv(sock, buf, sizeof buf), -1);
    uint64_t t0 = SteadyMillis();
    EXPECT_EQ(TcpWaitReadable(sock, 120), 0);
    EXPECT_GE(SteadyMillis() - t0, 100u);
    EXPECT_EQ(TcpWaitReadable(sock, 0), 0);
}

TEST_F(Win32Tcp, PeerCloseIsEndOfStream) {
    ASSERT_EQ(::send(peer.s, "bye", 3, 0), 3);
    peer.Close();
    EXPECT_EQ(Receive(3), "bye");
    ASSERT_EQ(TcpWaitReadable(sock, kReplyWaitMs), 1);
    char buf[16];
    EXPECT_EQ(TcpRecv(sock, buf, sizeof buf), 0);
}

// A reset (the peer closes with unread data or zero linger) is a
// connection error, and sending into it fails rather than raising anything.
TEST_F(Win32Tcp, PeerResetIsAnError) {
    linger hard{1, 0};
    ASSERT_EQ(::setsockopt(peer.s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard), 0);
    peer.Close();
    ASSERT_EQ(TcpWaitReadable(sock, kReplyWaitMs), 1);
    char buf[16];
    int32_t r = TcpRecv(sock, buf, sizeof buf);
    // Windows says reset (-2); Wine 8 reports the end of the stream (0).
    EXPECT_TRUE(r == -2 || r == 0) << r;
    int32_t sent = 0;
    for (int i = 0; i < 50 && sent >= 0; ++i) {
        sent = TcpSend(sock, "x", 1);
        if (sent >= 0) SleepMs(10);
    }
    EXPECT_EQ(sent, kSendFailed);
    EXPECT_NE(DescribePlatformError(LastPlatformError()).find("send"), std::string::npos) << DescribePlatformError(LastPlatformError());
}

// Another thread waiting on the socket wakes when it is shut down.
TEST_F(Win32Tcp, ShutdownWakesAWaiter) {
    std::atomic<int> result{-1};
    std::atomic<uint64_t> waited{0};
    std::thread waiter([&] {
        uint64_t t0 = SteadyMillis();
        result = TcpWaitReadable(sock, 20000);
        waited = SteadyMillis() - t0;
    });
    SleepMs(100);
    TcpShutdown(sock);
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_LT(waited.load(), 10000u);
    char buf[16];
    EXPECT_LE(TcpRecv(sock, buf, sizeof buf), 0);
    EXPECT_EQ(PeerReceive(1), "");   // the peer sees the end as well
}

TEST(Win32TcpConnect, RefusedPortFailsWithItsAddress) {
    StartWinsock();
    // Bound but not listening: the port stays ours and refuses connections.
    TestSocket holder(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    uint16_t port = BindLoopback(holder.s);
    ASSERT_NE(port, 0);
    intptr_t sock = TcpCreate();
    ASSERT_NE(sock, kInvalidSocket);
    EXPECT_EQ(TcpConnect(sock, kLoopback, port), -1);
    std::string error = DescribePlatformError(LastPlatformError());
    EXPECT_NE(error.find("connect 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
    TcpClose(sock);
}

TEST(Win32TcpConnect, OtherLoopbackAddressesAreAllowed) {
    StartWinsock();
    TestSocket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in sa = LoopbackAddress(0);
    sa.sin_addr.s_addr = ::htonl(0x7F000002u);
    if (::bind(listener.s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    int len = sizeof sa;
    ASSERT_EQ(::getsockname(listener.s, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    ASSERT_EQ(::listen(listener.s, 1), 0);
    intptr_t sock = TcpCreate();
    EXPECT_EQ(TcpConnect(sock, "127.0.0.2", ::ntohs(sa.sin_port)), 0) << DescribePlatformError(LastPlatformError());
    TcpClose(sock);
}

// A socket switched to non-blocking mode: the connect is in progress (or
// done at once on loopback), completes, and the calls work as before.
TEST(Win32TcpConnect, NonBlockingConnectCompletes) {
    StartWinsock();
    TestSocket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    uint16_t port = BindLoopback(listener.s);
    ASSERT_NE(port, 0);
    ASSERT_EQ(::listen(listener.s, 1), 0);
    intptr_t sock = TcpCreate();
    u_long on = 1;
    ASSERT_EQ(::ioctlsocket(static_cast<SOCKET>(sock), FIONBIO, &on), 0);
    int c = TcpConnect(sock, kLoopback, port);
    ASSERT_TRUE(c == 0 || c == kConnectInProgress) << c << " " << DescribePlatformError(LastPlatformError());
    fd_set wr;
    FD_ZERO(&wr);
    FD_SET(static_cast<SOCKET>(sock), &wr);
    timeval tv{static_cast<long>(kReplyWaitMs / 1000), 0};
    ASSERT_EQ(::select(0, nullptr, &wr, nullptr, &tv), 1);
    ASSERT_TRUE(WaitReadable(listener.s, kReplyWaitMs));
    TestSocket peer(::accept(listener.s, nullptr, nullptr));
    ASSERT_NE(peer.s, INVALID_SOCKET);
    char buf[8];
    EXPECT_EQ(TcpRecv(sock, buf, sizeof buf), -1);
    ASSERT_EQ(TcpSend(sock, "ping", 4), 4);
    ASSERT_TRUE(WaitReadable(peer.s, kReplyWaitMs));
    ASSERT_EQ(::recv(peer.s, buf, sizeof buf, 0), 4);
    ASSERT_EQ(::send(peer.s, "pong", 4, 0), 4);
    ASSERT_EQ(TcpWaitReadable(sock, kReplyWaitMs), 1);
    ASSERT_EQ(TcpRecv(sock, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    TcpClose(sock);
}

// A connect that fails after it was under way: the wait sees the failure
// rather than running to its time-out, and the read reports it.
TEST(Win32TcpConnect, NonBlockingConnectRefusedShowsAsAnError) {
    StartWinsock();
    TestSocket holder(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    uint16_t port = BindLoopback(holder.s);
    ASSERT_NE(port, 0);
    intptr_t sock = TcpCreate();
    u_long on = 1;
    ASSERT_EQ(::ioctlsocket(static_cast<SOCKET>(sock), FIONBIO, &on), 0);
    int c = TcpConnect(sock, kLoopback, port);
    if (c == -1) {
        TcpClose(sock);
        GTEST_SKIP() << "refused at once: " << DescribePlatformError(LastPlatformError());
    }
    ASSERT_EQ(c, kConnectInProgress);
    uint64_t t0 = SteadyMillis();
    EXPECT_EQ(TcpWaitReadable(sock, 10000), 1);
    EXPECT_LT(SteadyMillis() - t0, static_cast<uint64_t>(kReplyWaitMs));
    char buf[8];
    EXPECT_EQ(TcpRecv(sock, buf, sizeof buf), -2);
    TcpClose(sock);
}

// Handles that are not sockets at all: were the guard skipped, the system
// call would fail on the handle without anything being sent, and the error
// would be the system's rather than the guard's.
constexpr intptr_t kNotASocket = -1;

struct GuardCase {
    const char* address;
    const char* expectedText;
};

const GuardCase kRefused[] = {
    {"192.0.2.1", "refused: QVLNK_LOOPBACK_ONLY=1"},
    {"198.51.100.20", "refused: QVLNK_LOOPBACK_ONLY=1"},
    {"0.0.0.0", "refused: QVLNK_LOOPBACK_ONLY=1"},
    {"128.0.0.1", "refused: QVLNK_LOOPBACK_ONLY=1"},
    {"126.255.255.255", "refused: QVLNK_LOOPBACK_ONLY=1"},
    {"localhost", "not an IPv4 address"},
    {"127.0.0", "not an IPv4 address"},
    {"127.0.0.256", "not an IPv4 address"},
    {"", "not an IPv4 address"},
};

class Win32LoopbackGuard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetSetting("QVLNK_LOOPBACK_ONLY"), "1") << "the tests must run with the loopback guard on";
    }
};

TEST_F(Win32LoopbackGuard, TcpConnectRefusesBeforeTheSystemIsAsked) {
    for (const GuardCase& c : kRefused) {
        ClearPlatformError();
        EXPECT_EQ(TcpConnect(kNotASocket, c.address, 9100), -1) << c.address;
        EXPECT_NE(DescribePlatformError(LastPlatformError()).find(c.expectedText), std::string::npos)
            << c.address << ": " << DescribePlatformError(LastPlatformError());
    }
}

TEST_F(Win32LoopbackGuard, UdpSendToRefusesBeforeTheSystemIsAsked) {
    for (const GuardCase& c : kRefused) {
        ClearPlatformError();
        EXPECT_EQ(UdpSendTo(kNotASocket, c.address, 3289, "probe", 5), -1) << c.address;
        EXPECT_NE(DescribePlatformError(LastPlatformError()).find(c.expectedText), std::string::npos)
            << c.address << ": " << DescribePlatformError(LastPlatformError());
    }
    // The guard names the refused address.
    UdpSendTo(kNotASocket, "203.0.113.3", 3289, "probe", 5);
    EXPECT_NE(DescribePlatformError(LastPlatformError()).find("203.0.113.3"), std::string::npos) << DescribePlatformError(LastPlatformError());
}

// The library's datagram socket and a test socket on 127.0.0.1.
class Win32Udp : public ::testing::Test {
protected:
    void SetUp() override {
        StartWinsock();
        peer.s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_NE(peer.s, INVALID_SOCKET);
        peerPort = BindLoopback(peer.s);
        ASSERT_NE(peerPort, 0);
        sock = UdpCreate();
        ASSERT_NE(sock, -1) << DescribePlatformError(LastPlatformError());
    }
    void TearDown() override { UdpClose(sock); }

    // The peer's next datagram and where it came from.
    std::string PeerReceive(sockaddr_in* from) {
        if (!WaitReadable(peer.s, kReplyWaitMs)) return "(nothing)";
        char buf[2048];
        int len = sizeof *from;
        int r = ::recvfrom(peer.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &len);
        return r < 0 ? "(error)" : std::string(buf, static_cast<size_t>(r));
    }
    void PeerSendTo(const sockaddr_in& to, const std::string& data) {
        ASSERT_EQ(::sendto(peer.s, data.data(), static_cast<int>(data.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<int>(data.size()));
    }
    // Where the library's socket receives: its port after a first send.
    sockaddr_in LibraryAddress() {
        sockaddr_in sa{};
        int len = sizeof sa;
        ::getsockname(static_cast<SOCKET>(sock), reinterpret_cast<sockaddr*>(&sa), &len);
        sa.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        return sa;
    }

    TestSocket peer;
    uint16_t peerPort = 0;
    intptr_t sock = -1;
};

TEST_F(Win32Udp, DatagramsBothWays) {
    const std::string probe("\x00\x01query\xff", 8);
    ASSERT_EQ(UdpSendTo(sock, kLoopback, peerPort, probe.data(), static_cast<int32_t>(probe.size())), 8)
        << DescribePlatformError(LastPlatformError());
    EXPECT_EQ(DescribePlatformError(LastPlatformError()), "");
    sockaddr_in from{};
    EXPECT_EQ(PeerReceive(&from), probe);

    PeerSendTo(from, "answer-1");
    PeerSendTo(from, "answer-22");
    ASSERT_EQ(UdpWaitReadable(sock, kReplyWaitMs), 1);
    char buf[64];
    char addr[16] = "unchanged";
    // One datagram per call, each whole, with the sender's address.
    ASSERT_EQ(UdpRecvFrom(sock, buf, sizeof buf, addr), 8);
    EXPECT_EQ(std::string(buf, 8), "answer-1");
    EXPECT_STREQ(addr, "127.0.0.1");
    ASSERT_EQ(UdpWaitReadable(sock, kReplyWaitMs), 1);
    ASSERT_EQ(UdpRecvFrom(sock, buf, sizeof buf, nullptr), 9);
    EXPECT_EQ(std::string(buf, 9), "answer-22");
}

// Nothing waiting: -1 at once even though the socket was left blocking, and
// the wait ends at its time-out.
TEST_F(Win32Udp, NothingWaitingNeitherBlocksNorReports) {
    char buf[16];
    uint64_t t0 = SteadyMillis();
    EXPECT_EQ(UdpRecvFrom(sock, buf, sizeof buf, nullptr), -1);
    EXPECT_EQ(UdpWaitReadable(sock, 120), 0);
    EXPECT_GE(SteadyMillis() - t0, 100u);
    EXPECT_EQ(UdpSetNonBlocking(sock), 0);
    EXPECT_EQ(UdpRecvFrom(sock, buf, sizeof buf, nullptr), -1);
}

// An empty datagram is one of size 0, not "nothing there".
TEST_F(Win32Udp, EmptyDatagramHasSizeZero) {
    ASSERT_EQ(UdpSendTo(sock, kLoopback, peerPort, "x", 1), 1);
    sockaddr_in from{};
    ASSERT_EQ(PeerReceive(&from), "x");
    PeerSendTo(from, "");
    ASSERT_EQ(UdpWaitReadable(sock, kReplyWaitMs), 1);
    char buf[16];
    EXPECT_EQ(UdpRecvFrom(sock, buf, sizeof buf, nullptr), 0);
}

// A datagram longer than the buffer is not handed out cut, and the next one
// still arrives whole.
TEST_F(Win32Udp, OverlongDatagramIsNotHandedOut) {
    ASSERT_EQ(UdpSendTo(sock, kLoopback, peerPort, "x", 1), 1);
    sockaddr_in from{};
    ASSERT_EQ(PeerReceive(&from), "x");
    PeerSendTo(from, "0123456789");
    PeerSendTo(from, "abc");
    char buf[4];
    ASSERT_EQ(UdpWaitReadable(sock, kReplyWaitMs), 1);
    EXPECT_EQ(UdpRecvFrom(sock, buf, sizeof buf, nullptr), -1);
    ASSERT_EQ(UdpWaitReadable(sock, kReplyWaitMs), 1);
    ASSERT_EQ(UdpRecvFrom(sock, buf, sizeof buf, nullptr), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

// A send to a closed port may leave a port-unreachable notice on the
// socket; it must neither come out as a datagram nor stop later ones.
TEST_F(Win32Udp, PortUnreachableNoticeDoesNotStopReception) {
    TestSocket closed(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    uint16_t closedPort = BindLoopback(closed.s);
    ASSERT_NE(closedPort, 0);
    closed.Close();
    ASSERT_EQ(UdpSendTo(sock, kLoopback, closedPort, "lost", 4), 4) << DescribePlatformError(LastPlatformError());
    SleepMs(50);
    PeerSendTo(LibraryAddress(), "after");
    char buf[16];
    int32_t r = -1;
    for (int i = 0; i < 5 && r < 0; ++i) {
        if (UdpWaitReadable(sock, 1000) != 1) continue;
        r = UdpRecvFrom(sock, buf, sizeof buf, nullptr);
    }
    ASSERT_EQ(r, 5);
    EXPECT_EQ(std::string(buf, 5), "after");
}

TEST_F(Win32Udp, SocketOptionsAndInvalidHandles) {
    EXPECT_EQ(UdpSetBroadcast(sock, true), 0) << DescribePlatformError(LastPlatformError());
    EXPECT_EQ(UdpSetBroadcast(sock, false), 0) << DescribePlatformError(LastPlatformError());
    EXPECT_EQ(UdpSetBroadcast(kNotASocket, true), -1);
    EXPECT_NE(DescribePlatformError(LastPlatformError()).find("SO_BROADCAST"), std::string::npos) << DescribePlatformError(LastPlatformError());
    EXPECT_EQ(UdpSetNonBlocking(kNotASocket), -1);
    EXPECT_EQ(UdpWaitReadable(kNotASocket, 10), 0);
    char buf[4];
    EXPECT_EQ(UdpRecvFrom(kNotASocket, buf, sizeof buf, nullptr), -1);
    EXPECT_EQ(UdpSendTo(kNotASocket, kLoopback, peerPort, "x", 1), -1);
    EXPECT_NE(DescribePlatformError(LastPlatformError()).find("sendto 127.0.0.1:" + std::to_string(peerPort)), std::string::npos)
        << DescribePlatformError(LastPlatformError());
    UdpShutdown(-1);
    UdpClose(-1);
    TcpShutdown(kInvalidSocket);
    TcpClose(kInvalidSocket);
}

TEST(Win32UdpSettings, BroadcastAddressAndPort) {
    qvtest::UnsetEnv("QVLNK_BROADCAST_ADDRESS");
    EXPECT_EQ(BroadcastAddress(), BroadcastAddressDefault());
    qvtest::SetEnv("QVLNK_BROADCAST_ADDRESS", "127.0.0.255");
    EXPECT_EQ(BroadcastAddress(), "127.0.0.255");
    qvtest::UnsetEnv("QVLNK_BROADCAST_ADDRESS");

    struct PortCase { const char* value; uint16_t expected; };
    for (const PortCase& c : {PortCase{nullptr, 3289}, PortCase{"9101", 9101}, PortCase{"65535", 65535},
                              PortCase{"0", 3289}, PortCase{"65536", 3289}, PortCase{"-5", 3289},
                              PortCase{"port", 3289}}) {
        if (c.value)
            qvtest::SetEnv("QVLNK_BROADCAST_PORT", c.value);
        else
            qvtest::UnsetEnv("QVLNK_BROADCAST_PORT");
        EXPECT_EQ(BroadcastPort(3289), c.expected) << (c.value ? c.value : "(unset)");
    }
    qvtest::UnsetEnv("QVLNK_BROADCAST_PORT");
}

}  // namespace

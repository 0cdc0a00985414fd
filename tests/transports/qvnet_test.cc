// TQVNET on its own (outside the port table) against simulated printers:
// slot edges, the open sequence's three outcomes, bytes both ways over TCP,
// and the interface information of both identity forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "comm/if_info.h"
#include "platform/clock.h"
#include "transports/net_sim_fixture.h"
#include "transports/qvnet.h"
#include "transports/udp_channel.h"

namespace {

using qvtest::NetSimPrinter;

void Point(TQVNET& net, const std::string& address) {
    COMM_SETTING s = qvtest::NetSetting(address);
    ASSERT_EQ(net.SetCommSetting(&s), 1);
}

// Reads until n bytes arrived or two seconds passed.
std::vector<uint8_t> ReadSome(TQVNET& net, size_t n) {
    std::vector<uint8_t> got;
    const uint64_t until = qvplatform::SteadyMillis() + 2000;
    while (got.size() < n && qvplatform::SteadyMillis() < until) {
        uint8_t buf[64];
        int32_t r = 0;
        net.Read(buf, static_cast<int32_t>(std::min<size_t>(sizeof buf, n - got.size())), &r);
        got.insert(got.end(), buf, buf + r);
        if (r == 0) qvplatform::SleepMs(2);
    }
    return got;
}

TEST(QvNet, SlotEdgesWhileClosed) {
    TQVNET net(IF_NET);
    EXPECT_EQ(net.nInterface, IF_NET);
    EXPECT_STREQ(net.szIPAddress, "192.168.192.168");
    EXPECT_EQ(net.GetHandle(), -1);
    EXPECT_EQ(net.GetSendBlockSize(), 1024);
    EXPECT_EQ(net.GetRecvBlockSize(), 1024);
    struct {
        int32_t n;
        int32_t sendOk;
        int32_t recvOk;
    } sizes[] = {{0, 0, 0}, {65537, 0, 1}, {65541, 0, 0}, {65540, 0, 1}, {65536, 1, 1}, {1, 1, 1}};
    for (auto& c : sizes) {
        const int32_t before = net.GetSendBlockSize();
        EXPECT_EQ(net.SetSendBlockSize(c.n), c.sendOk) << c.n;
        EXPECT_EQ(net.GetSendBlockSize(), c.sendOk ? c.n : before) << c.n;
        EXPECT_EQ(net.SetRecvBlockSize(c.n), c.recvOk) << c.n;
    }
    net.SetSendBlockSize(1024);
    net.SetRecvBlockSize(1024);

    uint8_t b = 0x41;
    int32_t count = 7;
    EXPECT_EQ(net.Write(0, &b, 1, &count), 0);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(net.Read(&b, 1, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(net.Close(), 1);

    COMM_SETTING s = qvtest::NetSetting("127.10.0.7");
    EXPECT_EQ(net.SetCommSetting(&s), 1);
    EXPECT_STREQ(net.szIPAddress, "127.10.0.7");
    EXPECT_STREQ(net.pUdp->Address(), "127.10.0.7");
}

TEST(QvNet, SilentInterfaceFailsOpenWithoutTryingTcp) {
    NetSimPrinter sim(qvtest::SimAddress(21));
    sim.status.SetFault(qvsim::NetFault::Silent);
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(21));
    const uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(net.Open(), 0);
    EXPECT_GE(qvplatform::SteadyMillis() - t0, TUdpChannel::kReplyWaitMs - 50);
    EXPECT_EQ(sim.front.Connections(), 0);
    EXPECT_EQ(net.GetIsOpen(), 0);
    EXPECT_FALSE(net.pUdp->ReceiverRunning());
    EXPECT_EQ(net.Close(), 1);
}

TEST(QvNet, NotReadyPrinterIsConnectedAndReportsOffLine) {
    NetSimPrinter sim(qvtest::SimAddress(22));
    sim.status.SetReady(false);
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(22));
    ASSERT_EQ(net.Open(), 1);
    EXPECT_EQ(net.GetIsOpen(), 1);
    EXPECT_NE(net.GetHandle(), -1);
    EXPECT_EQ(net.GetIsOnLine(), 0);
    sim.status.SetReady(true);
    EXPECT_EQ(net.GetIsOnLine(), 1);
    EXPECT_EQ(net.Close(), 1);
    EXPECT_EQ(net.GetHandle(), -1);
    EXPECT_FALSE(net.pUdp->ReceiverRunning());
}

TEST(QvNet, InterfaceInUseRefusesOpen) {
    NetSimPrinter sim(qvtest::SimAddress(23));
    sim.status.SetInUse(true);
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(23));
    EXPECT_EQ(net.Open(), TQVNET::kOpenInUse);
    EXPECT_EQ(net.GetIsOpen(), 0);
    EXPECT_EQ(sim.front.Connections(), 0);
    EXPECT_FALSE(net.pUdp->ReceiverRunning());
}

TEST(QvNet, BytesBothWaysOverTcp) {
    NetSimPrinter sim(qvtest::SimAddress(24));
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(24));
    ASSERT_EQ(net.Open(), 1);
    const intptr_t s = net.GetHandle();
    EXPECT_EQ(net.Open(), 1);   // already open: nothing changes
    EXPECT_EQ(net.GetHandle(), s);
    EXPECT_EQ(sim.front.Connections(), 1);

    const uint8_t query[] = {0x10, 0x04, 0x01, 0x10, 0x04, 0x01};
    int32_t written = 0;
    EXPECT_EQ(net.Write(0, query, sizeof query, &written), 1);
    EXPECT_EQ(written, static_cast<int32_t>(sizeof query));
    EXPECT_EQ(net.Write(0, query, 0, &written), 0);
    EXPECT_EQ(written, 0);
    std::vector<uint8_t> got = ReadSome(net, 2);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x12, 0x12}));
    EXPECT_EQ(sim.model.Received(), std::vector<uint8_t>(query, query + sizeof query));
    // The reply can land before the sender thread has counted its piece as
    // sent, so the count is given a moment to reach 0.
    uint64_t until = qvplatform::SteadyMillis() + 2000;
    while (net.GetSendPending() != 0 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(2);
    EXPECT_EQ(net.GetSendPending(), 0);

    // Asking for more than is queued: what is there, result 0.
    net.Write(0, query, 3, &written);
    until = qvplatform::SteadyMillis() + 2000;
    while (net.GetRecvCount() < 1 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(2);
    uint8_t buf[8];
    int32_t r = 0;
    EXPECT_EQ(net.Read(buf, 8, &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(net.GetRecvCount(), 0);
    EXPECT_EQ(net.Close(), 1);
}

struct InfoCase {
    const char* name;
    char form;
    const char* product;
    uint8_t hard[2];
    uint8_t flowMode;
    const char* modelCode;
    // expected
    const char* productName;
    const char* hardText;
    int32_t nHard;
    int32_t exFlow;
    int32_t revD;
    const char* ifName;
};

TEST(QvNet, InterfaceInformationOfBothIdentityForms) {
    NetSimPrinter sim(qvtest::SimAddress(25));
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(25));
    const InfoCase cases[] = {
        {"A, T22", 'A', "WD-T22 SIM", {0x02, 0x80}, 4, "WL-N", "WD-T22 SIM", "2.80", 0x0280, 1, 1, "T22"},
        {"A, T21", 'A', "WD-T21", {0x01, 0x10}, 2, "WL-N", "WD-T21", "1.10", 0x0110, 0, 1, "T21"},
        {"A, other family", 'A', "WD-T30", {0x03, 0x00}, 5, "WL-N", "WD-T30", "3.00", 0x0300, 1, 1, "TXX"},
        {"A, not WD-T: nothing set", 'A', "XX-T22", {0x02, 0x80}, 4, "WL-N", "", "", 0, 1, 1, "before"},
        {"B, WL-N", 'B', "NIC B", {0x02, 0x80}, 5, "WL-N", "NIC B", "2.80", 0x0280, 1, 0, "N10"},
        {"B, KQLM", 'B', "NIC B", {0x01, 0x00}, 1, "KQLM", "NIC B", "1.00", 0x0100, 0, 0, "M45"},
        {"B, other", 'B', "NIC B", {0x01, 0x00}, 4, "ABCD", "NIC B", "1.00", 0x0100, 1, 0, "NXX"},
    };
    for (const InfoCase& c : cases) {
        qvsim::NetIdentity id;
        id.form = c.form;
        id.productName = c.product;
        id.hardVersion[0] = c.hard[0];
        id.hardVersion[1] = c.hard[1];
        id.flowMode = c.flowMode;
        id.modelCode = c.modelCode;
        sim.status.SetIdentity(id);
        NET_IF_INFO info;
        info.szIFName = "before";
        info.szProductName = "stale";
        EXPECT_EQ(net.GetPortInfo(&info), 1) << c.name;
        EXPECT_EQ(info.szProductName, c.productName) << c.name;
        EXPECT_EQ(info.szHardVersion, c.hardText) << c.name;
        EXPECT_EQ(info.nHardVersion, c.nHard) << c.name;
        EXPECT_EQ(info.ExFlow, c.exFlow) << c.name;
        EXPECT_EQ(info.NWICRevD, c.revD) << c.name;
        EXPECT_EQ(info.szIFName, c.ifName) << c.name;
        if (*c.productName) {
            EXPECT_EQ(info.szMacAddress, "00:26:AB:01:FE:10") << c.name;
            EXPECT_EQ(info.szSoftVersion, "1.05") << c.name;
            EXPECT_EQ(info.nSoftVersion, 0x0105) << c.name;
        }
    }
    // The transport was never opened: the queries ran their own receiver.
    EXPECT_FALSE(net.pUdp->ReceiverRunning());
}

TEST(QvNet, ResetAndFlowThroughTheSlots) {
    NetSimPrinter sim(qvtest::SimAddress(26));
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(26));
    EXPECT_EQ(net.SetNoFlow(1), 1);
    EXPECT_TRUE(sim.status.FlowOn());
    EXPECT_EQ(net.SetNoFlow(0), 1);
    EXPECT_FALSE(sim.status.FlowOn());
    EXPECT_EQ(net.ResetDevice(), 1);
    EXPECT_EQ(sim.status.ResetCount(), 1);
}

TEST(QvNet, CloseEndsASenderBlockedOnAStalledPrinter) {
    NetSimPrinter sim(qvtest::SimAddress(27));
    sim.front.SetStall(true);
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(27));
    ASSERT_EQ(net.Open(), 1);
    ASSERT_EQ(net.SetSendBlockSize(65536), 1);
    // Fill the socket buffers and then the 4 MiB queue: Write refuses.
    std::vector<uint8_t> chunk(256 * 1024, 0x20);
    int32_t written = 0;
    int accepted = 0;
    const uint64_t until = qvplatform::SteadyMillis() + 10000;
    while (qvplatform::SteadyMillis() < until) {
        if (net.Write(0, chunk.data(), static_cast<int32_t>(chunk.size()), &written) == 1) {
            ++accepted;
            continue;
        }
        EXPECT_EQ(written, 0);
        // Refused once the queue holds its limit while the sender is stuck.
        qvplatform::SleepMs(20);
        if (net.Write(0, chunk.data(), static_cast<int32_t>(chunk.size()), &written) == 0) break;
        ++accepted;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GE(net.GetSendPending(), 4 * 1024 * 1024 - static_cast<int32_t>(chunk.size()));
    EXPECT_EQ(net.Close(), 1);
    EXPECT_EQ(net.GetSendPending(), 0);
    EXPECT_EQ(net.GetHandle(), -1);
    net.SetSendBlockSize(1024);
}

}  // namespace

// A printer that resets the connection (it died with bytes unread) is no full
// socket: Write stops taking bytes at once, instead of queueing up to 4 MiB
// that would never go out and reporting them as taken.
TEST(QvNet, ABrokenConnectionRefusesWritesInsteadOfQueueingThem) {
    NetSimPrinter sim(qvtest::SimAddress(31));
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(31));
    ASSERT_EQ(net.Open(), 1);
    // Bytes the printer never reads make its close a reset.
    sim.front.SetStall(true);
    std::vector<uint8_t> piece(1024, 0x20);
    int32_t written = 0;
    ASSERT_EQ(net.Write(0, piece.data(), static_cast<int32_t>(piece.size()), &written), 1);
    ASSERT_TRUE(sim.front.Connected());
    sim.front.DropConnection();
    const uint64_t until = qvplatform::SteadyMillis() + 3000;
    while (sim.front.Connected() && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(1);
    qvplatform::SleepMs(20);   // the reset lands

    int64_t taken = 0;
    bool refused = false;
    while (!refused && qvplatform::SteadyMillis() < until) {
        refused = net.Write(0, piece.data(), static_cast<int32_t>(piece.size()), &written) != 1;
        taken += written;
        if (!refused) qvplatform::SleepMs(1);
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(net.SendBroken());
    // The kernel may take a piece before it meets the reset, never megabytes.
    EXPECT_LT(taken, 64 * 1024);
    // Refused from then on, with the system's reason kept.
    EXPECT_EQ(net.Write(0, piece.data(), static_cast<int32_t>(piece.size()), &written), 0);
    EXPECT_EQ(written, 0);
    std::string reason;
    net.GetLastFailure(&reason, nullptr);
    EXPECT_NE(reason.find("send"), std::string::npos) << reason;
    EXPECT_EQ(net.Close(), 1);
    // A new connection sends again.
    sim.front.SetStall(false);
    ASSERT_EQ(net.Open(), 1);
    EXPECT_FALSE(net.SendBroken());
    EXPECT_EQ(net.Write(0, piece.data(), static_cast<int32_t>(piece.size()), &written), 1);
    EXPECT_EQ(net.Close(), 1);
}

// A printer that streams without pause fills the receive queue only to its
// limit: the receiver stops reading, the kernel holds the rest back, and
// every byte still arrives, in order, once the caller reads.
TEST(QvNet, StreamingPrinterFillsTheReceiveQueueOnlyToItsLimit) {
    constexpr int32_t kLimit = 256 * 1024;
    constexpr size_t kTotal = 8u << 20;
    constexpr size_t kPiece = 64 * 1024;
    qvtest::ScopedEnv limit("QVLNK_RECV_QUEUE_LIMIT", std::to_string(kLimit).c_str());
    NetSimPrinter sim(qvtest::SimAddress(41));
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(41));
    ASSERT_EQ(net.Open(), 1);
    for (size_t at = 0; at < kTotal; at += kPiece) {
        std::vector<uint8_t> piece(kPiece);
        for (size_t i = 0; i < kPiece; ++i) piece[i] = static_cast<uint8_t>((at + i) % 251);
        sim.model.Emit(std::move(piece));
    }

    // Once the queue reached its limit it must stay there: it may pass the
    // limit by the one block the receiver was reading, never more.
    const int32_t bound = kLimit + net.GetRecvBlockSize();
    int32_t most = 0;
    uint64_t fullSince = 0;
    const uint64_t until = qvplatform::SteadyMillis() + 10000;
    while (qvplatform::SteadyMillis() < until) {
        const int32_t n = net.GetRecvCount();
        most = std::max(most, n);
        if (n > bound) break;
        if (n >= kLimit && fullSince == 0) fullSince = qvplatform::SteadyMillis();
        if (fullSince != 0 && qvplatform::SteadyMillis() - fullSince > 300) break;
        qvplatform::SleepMs(2);
    }
    EXPECT_GE(most, kLimit);
    EXPECT_LE(most, bound);

    size_t have = 0;
    size_t wrong = 0;
    std::vector<uint8_t> buf(32 * 1024);
    const uint64_t drainUntil = qvplatform::SteadyMillis() + 20000;
    while (have < kTotal && qvplatform::SteadyMillis() < drainUntil) {
        int32_t r = 0;
        net.Read(buf.data(), static_cast<int32_t>(buf.size()), &r);
        for (int32_t i = 0; i < r; ++i)
            if (buf[i] != static_cast<uint8_t>((have + i) % 251)) ++wrong;
        have += static_cast<size_t>(r);
        if (r == 0) qvplatform::SleepMs(1);
    }
    EXPECT_EQ(have, kTotal);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(net.Close(), 1);
}

namespace {

// Pattern bytes the simulated printer takes as plain print data.
uint8_t TextByte(size_t at) { return static_cast<uint8_t>(0x20 + at % 90); }

// Writes of many sizes while the printer first holds its input and then
// takes it again: some go straight to the socket, some wait in the queue
// behind the sender's chunk; the printer still gets every byte once, in
// order.
TEST(QvNet, WritesKeepTheirOrderWhetherSentAtOnceOrQueued) {
    NetSimPrinter sim(qvtest::SimAddress(42));
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(42));
    ASSERT_EQ(net.Open(), 1);
    // A small socket buffer, so that the queue comes into play early.
    const int small = 32 * 1024;
    ::setsockopt(static_cast<int>(net.GetHandle()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const size_t sizes[] = {1, 3, 1023, 1024, 1025, 4096, 65536, 70000, 7};
    size_t total = 0;
    int round = 0;
    bool sawQueued = false;
    const uint64_t until = qvplatform::SteadyMillis() + 20000;
    sim.front.SetStall(true);
    while (total < (512u << 10) && qvplatform::SteadyMillis() < until) {
        const size_t n = sizes[round++ % (sizeof sizes / sizeof sizes[0])];
        std::vector<uint8_t> piece(n);
        for (size_t i = 0; i < n; ++i) piece[i] = TextByte(total + i);
        int32_t written = 0;
        if (net.Write(0, piece.data(), static_cast<int32_t>(n), &written) != 1) {
            ASSERT_EQ(written, 0) << "a refused write takes nothing";
            sim.front.SetStall(false);
            qvplatform::SleepMs(5);
            --round;
            continue;
        }
        total += n;
        if (net.GetSendPending() > 0) sawQueued = true;
        if (sawQueued && round % 97 == 0) sim.front.SetStall(round % 2 == 0);
    }
    sim.front.SetStall(false);
    EXPECT_TRUE(sawQueued);
    ASSERT_TRUE(sim.model.WaitReceived(total, 20000));
    const std::vector<uint8_t> got = sim.model.Received();
    ASSERT_EQ(got.size(), total);
    size_t wrong = 0;
    for (size_t i = 0; i < total; ++i)
        if (got[i] != TextByte(i)) ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(net.Close(), 1);
}

// A caller that waits for bytes (WaitRecv) reads the socket itself while
// the receiver thread reads it too: every byte the printer sent arrives
// once, in order, whichever of the two read it.
TEST(QvNet, WaitingReaderAndReceiverKeepTheOrder) {
    constexpr size_t kTotal = 2u << 20;
    NetSimPrinter sim(qvtest::SimAddress(43));
    TQVNET net(IF_NET);
    Point(net, qvtest::SimAddress(43));
    ASSERT_EQ(net.Open(), 1);
    const size_t sizes[] = {1, 2, 700, 1500, 9000, 3, 40000};
    size_t emitted = 0;
    for (int i = 0; emitted < kTotal; ++i) {
        const size_t n = std::min(sizes[i % (sizeof sizes / sizeof sizes[0])], kTotal - emitted);
        std::vector<uint8_t> piece(n);
        for (size_t k = 0; k < n; ++k) piece[k] = static_cast<uint8_t>((emitted + k) % 253);
        // Now and then a pause, so that both readers find the socket empty.
        sim.model.Emit(std::move(piece), i % 50 == 0 ? 2 : 0);
        emitted += n;
    }
    size_t have = 0, wrong = 0;
    std::vector<uint8_t> buf(5000);
    const uint64_t until = qvplatform::SteadyMillis() + 20000;
    for (int i = 0; have < kTotal && qvplatform::SteadyMillis() < until; ++i) {
        if (net.GetRecvCount() == 0) net.WaitRecv(50);
        int32_t r = 0;
        net.Read(buf.data(), static_cast<int32_t>(1 + i % buf.size()), &r);
        for (int32_t k = 0; k < r; ++k)
            if (buf[k] != static_cast<uint8_t>((have + k) % 253)) ++wrong;
        have += static_cast<size_t>(r);
    }
    EXPECT_EQ(have, kTotal);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(net.Close(), 1);
}

}  // namespace

// The status channel against the simulated interface on its own loopback
// address: every request's judging, the faults a real network shows, the
// mailbox rule, the listing line and the loopback guard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/net_address.h"
#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"
#include "transports/net_sim_fixture.h"
#include "transports/udp_channel.h"

namespace {

using qvsim::NetFault;
using qvtest::NetSimPrinter;

struct ChannelAt {
    explicit ChannelAt(const std::string& address) { channel.SetAddress(address.c_str()); }
    TUdpChannel channel;
};

TEST(UdpChannelNet, ReadyNotReadyAndInUse) {
    NetSimPrinter sim(qvtest::SimAddress(11));
    ChannelAt c(qvtest::SimAddress(11));
    c.channel.StartReceiver();
    EXPECT_EQ(c.channel.CheckOnline(), 1);
    EXPECT_EQ(c.channel.CheckInUse(), 0);
    sim.status.SetReady(false);
    sim.status.SetInUse(true);
    EXPECT_EQ(c.channel.CheckOnline(), 0);
    EXPECT_EQ(c.channel.CheckInUse(), 1);
    // The ready query goes out as query 0020, command 0016, query 0020.
    EXPECT_EQ(sim.status.RequestCount(0x0020), 4);
    EXPECT_EQ(sim.status.RequestCount(0x0016), 2);
    c.channel.StopReceiver();
}

TEST(UdpChannelNet, SplitAndDoubledRepliesAreStillRead) {
    NetSimPrinter sim(qvtest::SimAddress(12));
    ChannelAt c(qvtest::SimAddress(12));
    c.channel.StartReceiver();
    for (NetFault f : {NetFault::Split, NetFault::TwoInOne}) {
        sim.status.SetFault(f);
        EXPECT_EQ(c.channel.CheckOnline(), 1) << static_cast<int>(f);
        EXPECT_EQ(c.channel.SetFlow(1), 1) << static_cast<int>(f);
    }
    c.channel.StopReceiver();
}

TEST(UdpChannelNet, SetFlowJudging) {
    NetSimPrinter sim(qvtest::SimAddress(13));
    ChannelAt c(qvtest::SimAddress(13));
    c.channel.StartReceiver();
    EXPECT_EQ(c.channel.SetFlow(1), 1);
    EXPECT_TRUE(sim.status.FlowOn());
    EXPECT_EQ(c.channel.SetFlow(0), 1);
    EXPECT_FALSE(sim.status.FlowOn());
    // A reply whose data byte is not the parameter sent is a failure.
    sim.status.SetFault(NetFault::BadFlowEcho, 0x0015);
    EXPECT_EQ(c.channel.SetFlow(1), 0);
    EXPECT_EQ(c.channel.SetFlow(0), 0);
    // A reply with its flag set matches nothing: the wait runs out.
    sim.status.SetFault(NetFault::WrongFlag, 0x0015);
    EXPECT_EQ(c.channel.SetFlow(1), 0);
    c.channel.StopReceiver();
}

TEST(UdpChannelNet, SilentInterfaceTimesOutAfterTheFullWait) {
    NetSimPrinter sim(qvtest::SimAddress(14));
    sim.status.SetFault(NetFault::Silent);
    ChannelAt c(qvtest::SimAddress(14));
    c.channel.StartReceiver();
    const uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(c.channel.CheckOnline(), -1);
    EXPECT_GE(qvplatform::SteadyMillis() - t0, TUdpChannel::kReplyWaitMs - 50);
    c.channel.StopReceiver();
}

TEST(UdpChannelNet, RequestsOnAStoppedReceiverStartItForTheirWait) {
    NetSimPrinter sim(qvtest::SimAddress(15));
    ChannelAt c(qvtest::SimAddress(15));
    ASSERT_FALSE(c.channel.ReceiverRunning());
    EXPECT_EQ(c.channel.ResetInterface(), 1);
    EXPECT_EQ(sim.status.ResetCount(), 1);
    EXPECT_FALSE(c.channel.ReceiverRunning());
}

TEST(UdpChannelNet, FetchOfAnotherIdFails) {
    TUdpChannel c;
    uint8_t data[TUdpChannel::kDataSize] = {0x55};
    const uint8_t reply[1] = {0x07};
    c.Deliver(TUdpChannel::kIdOnline, 0, 1, reply);
    int32_t result = 0, length = 0;
    c.Fetch(TUdpChannel::kIdFlow, &result, &length, data);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(data[0], 0);
    // The mismatch spends the mailbox.
    c.Fetch(TUdpChannel::kIdOnline, &result, &length, data);
    EXPECT_EQ(result, -1);
    c.Deliver(TUdpChannel::kIdOnline, 0, 1, reply);
    c.Fetch(TUdpChannel::kIdOnline, &result, &length, data);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(data[0], 0x07);
}

TEST(UdpChannelNet, OversizedReplyStoresNoData) {
    TUdpChannel c;
    uint8_t big[TUdpChannel::kDataSize] = {};
    big[0] = 0x99;
    uint8_t data[TUdpChannel::kDataSize] = {};
    c.Deliver(TUdpChannel::kIdInfo1, 0, 600, big);
    int32_t result = 0, length = 0;
    c.Fetch(TUdpChannel::kIdInfo1, &result, &length, data);
    EXPECT_EQ(length, 600);
    EXPECT_EQ(data[0], 0);
}

TEST(UdpChannelNet, ListingLineGoesToStdoutAndTheStream) {
    uint8_t payload[TUdpChannel::kDataSize] = {};
    std::memcpy(payload, "WD-T22", 6);
    payload[36] = 0x02;
    payload[37] = 0x80;
    payload[38] = 0x01;
    payload[39] = 0x05;
    const uint8_t mac[6] = {0x00, 0x26, 0xAB, 0x01, 0xFE, 0x10};
    std::memcpy(payload + 40, mac, 6);
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    TUdpChannel c;
    TUdpChannel::fpListStream = fp;
    testing::internal::CaptureStdout();
    c.ListProbeReply("127.10.0.200", payload);
    std::string out = testing::internal::GetCapturedStdout();
    TUdpChannel::fpListStream = nullptr;
    const std::string line = "  Ethernet Port     127.10.0.200   00:26:AB:01:FE:10   Hard:2.80 Soft:1.05\n";
    EXPECT_EQ(out, line);
    std::rewind(fp);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
    std::fclose(fp);
    EXPECT_EQ(std::string(buf, n), line);
}

TEST(UdpChannelNet, TextForms) {
    const uint8_t mac[6] = {0x00, 0x26, 0xAB, 0x01, 0xFE, 0x10};
    EXPECT_EQ(TUdpChannel::MacText(mac), "00:26:AB:01:FE:10");
    EXPECT_EQ(TUdpChannel::VersionText(0x02, 0x80), "2.80");
    EXPECT_EQ(TUdpChannel::VersionText(0x1A, 0x05), "1A.05");
}

TEST(LoopbackGuard, RefusesEveryDestinationOutsideLoopback) {
    qvtest::ScopedEnv only("QVLNK_LOOPBACK_ONLY", "1");
    // The broadcast address at its default, whatever the caller's environment holds.
    qvtest::ScopedEnv broadcast("QVLNK_BROADCAST_ADDRESS", nullptr);
    const uint8_t byte = 0;
    // Off-machine destinations only ever meet a handle that is no socket:
    // were the guard skipped, the system call would fail on the handle with
    // nothing sent, and the error would be the system's, not the guard's.
    constexpr intptr_t kNotASocket = -1;
    for (const char* addr : {"192.0.2.7", "198.51.100.168", "255.255.255.255"}) {
        EXPECT_EQ(qvplatform::UdpSendTo(kNotASocket, addr, 3289, &byte, 1), -1) << addr;
        EXPECT_NE(qvplatform::DescribePlatformError(qvplatform::LastPlatformError()).find(std::string(addr) + " refused"), std::string::npos) << qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
        EXPECT_EQ(qvplatform::TcpConnect(kNotASocket, addr, 9100), -1) << addr;
        EXPECT_NE(qvplatform::DescribePlatformError(qvplatform::LastPlatformError()).find(std::string(addr) + " refused"), std::string::npos) << qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
    }
    // Loopback itself passes.
    intptr_t u = qvplatform::UdpCreate();
    ASSERT_GE(u, 0);
    EXPECT_EQ(qvplatform::UdpSendTo(u, qvtest::kNobodyAddress, 3289, &byte, 1), 1);
    qvplatform::UdpClose(u);
    // The channel's broadcast to the default address is refused the same way;
    // its live socket is used only once the guard is shown to refuse it.
    ASSERT_FALSE(qvplatform::DestinationAllowed(qvplatform::BroadcastAddress().c_str(), nullptr, nullptr));
    TUdpChannel c;
    EXPECT_EQ(c.Broadcast(&byte, 1), 0);
    EXPECT_NE(qvplatform::DescribePlatformError(qvplatform::LastPlatformError()).find("255.255.255.255"), std::string::npos);
}

TEST(LoopbackGuard, AddressText) {
    uint32_t a = 0;
    EXPECT_TRUE(qvplatform::ParseIPv4("127.10.0.1", &a));
    EXPECT_EQ(a, 0x7F0A0001u);
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.x", "1..2.3", " 1.2.3.4"})
        EXPECT_FALSE(qvplatform::ParseIPv4(bad, &a)) << bad;
}

}  // namespace

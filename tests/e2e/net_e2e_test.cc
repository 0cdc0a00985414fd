// The Ethernet kind through the exports against simulated printers on
// loopback addresses of their own (net_sim_fixture.h): open, write, read
// over TCP; the open sequence's failures; flow control with its pauses; the
// printer closing the connection; stale socket events; discovery of two
// printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "comm/if_info.h"
#include "comm/classic_ports.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "qvlnkapi.h"
#include "transports/net_sim_fixture.h"
#include "transports/qvnet.h"
#include "transports/udp_channel.h"

namespace {

using qvtest::NetSimPrinter;

class NetE2E : public testing::Test {
protected:
    void TearDown() override { QVLNK_Close(); }

    int32_t Open(const std::string& address) {
        COMM_SETTING s = qvtest::NetSetting(address);
        return QVLNK_Open(&s);
    }
    static TQVNET* Net() { return dynamic_cast<TQVNET*>(PortGet(IF_NET)); }
};

TEST_F(NetE2E, OpenWriteReadOverTcp) {
    NetSimPrinter sim(qvtest::SimAddress(31));
    ASSERT_EQ(Open(qvtest::SimAddress(31)), 1);
    EXPECT_EQ(QVLNK_GetIsOpen(), 1);
    EXPECT_EQ(QVLNK_GetIsOnLine(), 1);

    const uint8_t status[] = {0x10, 0x04, 0x01};
    int32_t written = 0;
    ASSERT_EQ(QVLNK_Write(status, sizeof status, &written), 1);
    EXPECT_EQ(written, 3);
    uint8_t buf[600] = {};
    int32_t got = 0;
    EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &got), RESPONSE_REALTIME_STATUS);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(buf[0], 0x12);

    const uint8_t name[] = {0x1D, 0x49, 0x43};
    ASSERT_EQ(QVLNK_Write(name, sizeof name, &written), 1);
    EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &got), RESPONSE_BLOCK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), std::string("_QV-SIM\0", 8));

    const std::vector<uint8_t> sent = sim.model.Received();
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x10, 0x04, 0x01, 0x1D, 0x49, 0x43}));
    EXPECT_EQ(QVLNK_Close(), 1);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
}

TEST_F(NetE2E, NobodyAtTheAddressFailsAfterTheReadyQueryWait) {
    const uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(Open(qvtest::kNobodyAddress), 0);
    EXPECT_GE(qvplatform::SteadyMillis() - t0, TUdpChannel::kReplyWaitMs - 50);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
}

TEST_F(NetE2E, NotReadyPrinterIsConnectedButOffLine) {
    NetSimPrinter sim(qvtest::SimAddress(32));
    sim.status.SetReady(false);
    ASSERT_EQ(Open(qvtest::SimAddress(32)), 1);
    EXPECT_EQ(QVLNK_GetIsOpen(), 1);
    EXPECT_EQ(QVLNK_GetIsOnLine(), 0);
    EXPECT_EQ(sim.front.Connections(), 1);
}

TEST_F(NetE2E, SetNoFlowSwitchesWithItsPauses) {
    NetSimPrinter sim(qvtest::SimAddress(33));
    ASSERT_EQ(Open(qvtest::SimAddress(33)), 1);
    const uint64_t pause = static_cast<uint64_t>(500 * qvplatform::WaitScale());
    uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(QVLNK_SetNoFlow(1), 1);
    EXPECT_GE(qvplatform::SteadyMillis() - t0, pause);
    EXPECT_TRUE(sim.status.FlowOn());
    t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(QVLNK_SetNoFlow(0), 1);
    EXPECT_GE(qvplatform::SteadyMillis() - t0, pause);
    EXPECT_FALSE(sim.status.FlowOn());
    EXPECT_EQ(QVLNK_SetNoFlow(2), 0);
    EXPECT_EQ(sim.status.RequestCount(0x0015), 2);
}

TEST_F(NetE2E, PrinterClosingTheConnectionLeavesTheTransportClosed) {
    NetSimPrinter sim(qvtest::SimAddress(34));
    ASSERT_EQ(Open(qvtest::SimAddress(34)), 1);
    sim.front.DropConnection();
    // The receiver posts the close; the next export on this thread pumps it.
    const uint64_t until = qvplatform::SteadyMillis() + 3000;
    while (QVLNK_GetIsOpen() == 1 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(10);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
    ASSERT_NE(Net(), nullptr);
    EXPECT_EQ(Net()->GetHandle(), -1);
    EXPECT_FALSE(Net()->pUdp->ReceiverRunning());
    // And it opens again.
    EXPECT_EQ(Open(qvtest::SimAddress(34)), 1);
    EXPECT_EQ(sim.front.Connections(), 2);
}

TEST_F(NetE2E, SocketEventsOfAnEarlierConnectionMatchNothing) {
    NetSimPrinter sim(qvtest::SimAddress(35));
    ASSERT_EQ(Open(qvtest::SimAddress(35)), 1);
    TQVNET* net = Net();
    ASSERT_NE(net, nullptr);
    const intptr_t oldSock = net->GetHandle();
    const uint32_t oldSerial = net->EventSerial();
    ASSERT_EQ(net->Close(), 1);
    // A late event for the closed connection goes to the default procedure.
    EXPECT_EQ(TQVNET::TcpWndProc(TQVNET::WM_SOCKET_EVENT, oldSock, TQVNET::kFdClose), 1);
    ASSERT_EQ(net->Open(), 1);
    // Socket numbers are reused at once: the serial tells the connections apart.
    qvplatform::EventPumpPost(TQVNET::SocketEvent(net->GetHandle(), TQVNET::kFdClose, oldSerial));
    qvplatform::EventPumpPump();
    EXPECT_EQ(net->GetIsOpen(), 1);
    // Events of the current connection work: connect marks it open, close closes it.
    net->bOpen = 0;
    qvplatform::EventPumpPost(TQVNET::SocketEvent(net->GetHandle(), TQVNET::kFdConnect, net->EventSerial()));
    qvplatform::EventPumpPump();
    EXPECT_EQ(net->GetIsOpen(), 1);
    EXPECT_EQ(TQVNET::TcpWndProc(0x400, net->GetHandle(), TQVNET::kFdClose), 1);
    qvplatform::EventPumpPost(TQVNET::SocketEvent(net->GetHandle(), TQVNET::kFdClose, net->EventSerial()));
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
}

TEST_F(NetE2E, InterfaceResetRestartsThePrinter) {
    NetSimPrinter sim(qvtest::SimAddress(36));
    ASSERT_EQ(Open(qvtest::SimAddress(36)), 1);
    EXPECT_EQ(PortResetDevice(IF_NET), 1);
    EXPECT_EQ(sim.status.ResetCount(), 1);
    // The restart drops the connection; the transport follows at the next pump.
    const uint64_t until = qvplatform::SteadyMillis() + 3000;
    while (QVLNK_GetIsOpen() == 1 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(10);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
    // After the restart the printer answers and takes a connection again.
    qvplatform::SleepMs(300);
    EXPECT_EQ(PortOpen(IF_NET), 1);
    EXPECT_EQ(sim.front.Connections(), 2);
}

TEST(NetDiscovery, ListsTwoPrintersOnTwoLoopbackAddresses) {
    // The probe goes to the loopback broadcast address on a port of this
    // test's own, where both simulated printers listen.
    const uint16_t kProbePort = qvtest::ProbePort();
    qvtest::ScopedEnv to("QVLNK_BROADCAST_ADDRESS", "127.255.255.255");
    qvtest::ScopedEnv port("QVLNK_BROADCAST_PORT", std::to_string(kProbePort).c_str());
    NetSimPrinter a(qvtest::SimAddress(37), kProbePort);
    NetSimPrinter b(qvtest::SimAddress(38), kProbePort);
    qvsim::NetIdentity second;
    second.form = 'B';
    second.mac[5] = 0x11;
    b.status.SetIdentity(second);

    TQVNET net(IF_NET);
    NET_IF_INFO info;
    info.fpList = std::tmpfile();
    ASSERT_NE(info.fpList, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.GetPortInfo(&info), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    std::rewind(info.fpList);
    char buf[1024] = {};
    const std::string listed(buf, std::fread(buf, 1, sizeof buf - 1, info.fpList));
    std::fclose(info.fpList);

    EXPECT_EQ(listed, out);
    const std::string lineA = "  Ethernet Port     " + qvtest::SimAddress(37) + "   00:26:AB:01:FE:10   Hard:2.80 Soft:1.05\n";
    const std::string lineB = "  Ethernet Port     " + qvtest::SimAddress(38) + "   00:26:AB:01:FE:11   Hard:2.80 Soft:1.05\n";
    EXPECT_NE(listed.find(lineA), std::string::npos) << listed;
    EXPECT_NE(listed.find(lineB), std::string::npos) << listed;
    EXPECT_EQ(listed.size(), lineA.size() + lineB.size()) << listed;
    EXPECT_GE(a.status.RequestCount(qvsim::NetStatusResponder::kProbeKey), 1);
    EXPECT_FALSE(net.pUdp->ReceiverRunning());
}

}  // namespace

// TQVLPT: the index-to-name table, the status rule, and both modes against
// a simulated printer whose pty is mapped as the LPT device (a pty has no
// parallel status query, so the printer's state is unknown there).
#include "transports/qvlpt.h"

#include <gtest/gtest.h>
#include <linux/lp.h>

#include "e2e/serial_sim_fixture.h"
#include "platform/clock.h"
#include "platform/parallel_port.h"

namespace {

using qvtest::DeviceMap;
using qvtest::SimPrinter;

// The simulated printer answers these three bytes with one byte, its profile's realtimeStatus, so
// a single write exercises both directions of the port.
constexpr uint8_t kRealtimeStatusQuery[] = {0x10, 0x04, 0x01};
constexpr uint32_t kReplyWaitMs = 2000;

// Fields not named here stay zero. The write constant is a parameter because the floor test has to
// ask for less than 2000.
COMM_SETTING LptSetting(int32_t lptPort, int32_t synchro, uint32_t writeConstant = 2000) {
    COMM_SETTING s{};
    s.IF = IF_LPT;
    s.Synchro = synchro;
    s.LptPort = lptPort;
    s.ReadTimeoutMultiplier = 5;
    s.ReadTimeoutConstant = 50;
    s.WriteTimeoutMultiplier = 5;
    s.WriteTimeoutConstant = writeConstant;
    return s;
}

// Polls the receive queue until n bytes are there (the receiver thread fills it).
bool WaitRecvCount(TQVLPT& lpt, int32_t n) {
    uint32_t start = qvplatform::TickCount();
    // Ends with n bytes or more, so a caller that needs an exact number must check it afterwards.
    // The deadline is tested before each sleep, so a reply that never comes gives false after
    // about two seconds instead of a hang.
    while (lpt.GetRecvCount() < n) {
        if (qvplatform::TickCount() - start > kReplyWaitMs) return false;
        qvplatform::SleepMs(5);
    }
    return true;
}

TEST(QvlptNames, PortIndexToDeviceName) {
    // The number is index + 1 for the LPT names, index - 9 for the QVLPT names and index - 19 for
    // the RDX_LPT names. Each driver group also has an extra first index that repeats number 1: 9
    // and 10 both give QVLPT1, 19 and 20 both give RDX_LPT1. A negative index gives an empty name.
    const struct {
        int32_t index;
        const char* name;
    } cases[] = {{0, "LPT1"},     {8, "LPT9"},     {9, "QVLPT1"},    {10, "QVLPT1"},   {11, "QVLPT2"},
                 {18, "QVLPT9"},  {19, "RDX_LPT1"}, {20, "RDX_LPT1"}, {21, "RDX_LPT2"}, {25, "RDX_LPT6"},
                 {-1, ""}};
    for (const auto& c : cases) EXPECT_EQ(TQVLPT::DeviceName(c.index), c.name) << c.index;
}

TEST(QvlptNames, LptNameSkipsTheSpoolerCaptureButDriverNamesDoNot) {
    DeviceMap map;
    // LPT1 is mapped twice, with the spooler's pipe first, so index 0 must come back as the device
    // and not simply as the first mapping.
    map.Add("LPT1", "\\Device\\NamedPipe\\Spooler\\LPT1");
    map.Add("LPT1", "/dev/pts/lpt-one");
    map.Add("QVLPT1", "/dev/pts/qv-one");
    map.Add("RDX_LPT6", "/dev/pts/rdx-six");
    EXPECT_EQ(TQVLPT::DevicePath(0), "/dev/pts/lpt-one");
    EXPECT_EQ(TQVLPT::DevicePath(10), "/dev/pts/qv-one");
    EXPECT_EQ(TQVLPT::DevicePath(25), "/dev/pts/rdx-six");
    EXPECT_EQ(TQVLPT::DevicePath(1), "");   // LPT2 has no target: nothing to open
    TQVLPT lpt(IF_LPT);
    // Index 1 is LPT2, which this map does not have. The setting itself is stored; the missing
    // device shows only when Open returns 0.
    COMM_SETTING s = LptSetting(1, 0);
    lpt.SetCommSetting(&s);
    EXPECT_EQ(lpt.Open(), 0);
    EXPECT_EQ(lpt.GetIsOpen(), 0);
}

TEST(QvlptStatus, PowerOffOnlyWhenNeitherSelectedNorFaultFree) {
    // LP_PSELECD set means selected, and LP_PERRORP is active low, so set means no fault. Either
    // bit alone rules out power off; paper out and busy do not count. LP_POUTPA | LP_PBUSY has
    // neither bit and is therefore power off.
    const struct {
        int lp;
        bool powerOff;
    } cases[] = {
        {LP_PSELECD | LP_PERRORP | LP_PBUSY, false},   // ready
        {LP_PSELECD | LP_PERRORP, false},              // busy
        {LP_PSELECD | LP_POUTPA, false},               // selected, paper out
        {LP_PERRORP | LP_PBUSY, false},                // off line, no fault
        {0, true},                                     // not selected, fault
        {LP_POUTPA | LP_PBUSY, true},
    };
    for (const auto& c : cases) {
        uint8_t s = qvplatform::ParallelStatusFromLp(c.lp);
        EXPECT_EQ((s & qvplatform::kParallelPowerOff) != 0, c.powerOff) << std::hex << c.lp;
    }
}

// The printer's pty stands in for LPT2, so the tests use port index 1. Each test makes its own
// TQVLPT in its body, which is destroyed before the map and the printer it talks to.
class QvlptSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(printer.started);
        map.Add("LPT2", printer.pty.Path());
    }
    SimPrinter printer;
    DeviceMap map;
};

TEST_F(QvlptSim, AsynchronousWriteReachesPrinterAndReplyIsQueued) {
    TQVLPT lpt(IF_LPT);
    COMM_SETTING s = LptSetting(1, 0);
    ASSERT_EQ(lpt.SetCommSetting(&s), 1);
    int32_t n = -1;
    // No data is expected from a closed port, so n can serve as both the buffer and the count.
    EXPECT_EQ(lpt.Read(&n, 1, &n), 0);   // closed
    ASSERT_EQ(lpt.Open(), 1);
    EXPECT_EQ(lpt.Open(), 1);
    EXPECT_NE(lpt.GetHandle(), QV_INVALID_HANDLE);
    // Nothing received: no wait, count 0.
    uint8_t b = 0xEE;
    int32_t got = -1;
    // With these settings a read of one byte that waited for its time-out would take 5 * 1 + 50 =
    // 55 ms. Finishing in under 50 ms shows that the asynchronous read only looks at the queue.
    uint32_t t0 = qvplatform::TickCount();
    EXPECT_EQ(lpt.Read(&b, 1, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_LT(qvplatform::TickCount() - t0, 50u);

    int32_t written = 0;
    ASSERT_EQ(lpt.Write(0, kRealtimeStatusQuery, sizeof kRealtimeStatusQuery, &written), 1);
    EXPECT_EQ(written, 3);
    ASSERT_TRUE(printer.model.WaitReceived(3, kReplyWaitMs));
    EXPECT_EQ(printer.model.Received(), qvsim::Bytes(kRealtimeStatusQuery, kRealtimeStatusQuery + 3));
    // The read does not wait, so the reply must be in the queue first; that the printer has
    // received the query does not mean its answer is back.
    ASSERT_TRUE(WaitRecvCount(lpt, 1));
    EXPECT_EQ(lpt.Read(&b, 1, &got), 1);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(b, printer.model.Profile().realtimeStatus);
    EXPECT_EQ(lpt.GetSendPending(), 0);
    // A pty has no status query: the printer's state is unknown.
    EXPECT_EQ(lpt.GetIsOnLine(), -1);
    EXPECT_EQ(lpt.Close(), 1);
    EXPECT_EQ(lpt.GetIsOpen(), 0);
    EXPECT_EQ(lpt.GetIsOnLine(), -1);
    EXPECT_EQ(lpt.Close(), 1);
}

TEST_F(QvlptSim, SynchronousReadAndWriteGoStraightToThePort) {
    TQVLPT lpt(IF_LPT);
    COMM_SETTING s = LptSetting(1, 1);
    s.ReadTimeoutConstant = 1000;   // room for a slow machine; the read ends at the first byte
    lpt.SetCommSetting(&s);
    ASSERT_EQ(lpt.Open(), 1);
    // Synchronous mode starts neither thread, so the calls below work on the port directly and no
    // WaitRecvCount is needed.
    EXPECT_EQ(lpt.pSendThread, nullptr);
    EXPECT_EQ(lpt.pRecvThread, nullptr);
    int32_t written = 0;
    ASSERT_EQ(lpt.Write(0, kRealtimeStatusQuery, sizeof kRealtimeStatusQuery, &written), 1);
    EXPECT_EQ(written, 3);
    uint8_t reply[2] = {};
    int32_t got = 0;
    // Asking for two bytes gets the one there is, as soon as it is there.
    EXPECT_EQ(lpt.Read(reply, 2, &got), 0);
    // The 0 returned by Read means fewer bytes than asked for, not that nothing came; the count
    // tells how many are valid.
    EXPECT_EQ(got, 1);
    EXPECT_EQ(reply[0], printer.model.Profile().realtimeStatus);
    EXPECT_EQ(lpt.Close(), 1);
}

TEST_F(QvlptSim, WriteConstantFloorIsAppliedAtOpenOnly) {
    TQVLPT lpt(IF_LPT);
    // 100 is below the floor, so Open raises it to 2000. The 500 set later on the open port is
    // taken as it is, and the next Open raises that to 2000 again.
    COMM_SETTING s = LptSetting(1, 0, 100);
    lpt.SetCommSetting(&s);
    ASSERT_EQ(lpt.Open(), 1);
    qvplatform::ParallelTimeouts t;
    ASSERT_EQ(lpt.GetPortTimeouts(&t), 1);
    EXPECT_EQ(t.writeConstant, 2000u);
    EXPECT_EQ(t.readInterval, 0xFFFFFFFFu);
    s = LptSetting(1, 0, 500);
    ASSERT_EQ(lpt.SetCommSetting(&s), 1);
    ASSERT_EQ(lpt.GetPortTimeouts(&t), 1);
    EXPECT_EQ(t.writeConstant, 500u);
    lpt.Close();
    ASSERT_EQ(lpt.Open(), 1);
    ASSERT_EQ(lpt.GetPortTimeouts(&t), 1);
    EXPECT_EQ(t.writeConstant, 2000u);
    lpt.Close();
}

TEST_F(QvlptSim, CloseDropsQueuedBytesBothWays) {
    TQVLPT lpt(IF_LPT);
    COMM_SETTING s = LptSetting(1, 0);
    lpt.SetCommSetting(&s);
    ASSERT_EQ(lpt.Open(), 1);
    int32_t written = 0;
    lpt.Write(0, kRealtimeStatusQuery, sizeof kRealtimeStatusQuery, &written);
    // The reply must be queued before the printer is paused, so that Close finds bytes waiting in
    // both directions.
    ASSERT_TRUE(WaitRecvCount(lpt, 1));
    // The printer stops reading: what is queued now stays queued.
    printer.pty.SetPaused(true);
    // 256 KiB is meant to exceed what the paused pty takes, leaving a remainder in the send queue.
    std::vector<uint8_t> big(256 * 1024, 0x20);
    lpt.Write(0, big.data(), static_cast<int32_t>(big.size()), &written);
    EXPECT_GT(lpt.GetSendPending(), 0);
    // The printer is still paused here, so Close cannot succeed by waiting for the send queue to
    // drain; it has to discard it.
    EXPECT_EQ(lpt.Close(), 1);
    EXPECT_EQ(lpt.GetSendPending(), 0);
    EXPECT_EQ(lpt.GetRecvCount(), 0);
    printer.pty.SetPaused(false);
}

TEST(QvlptSlots, BlockSizesAndFixedAnswers) {
    // The port is never opened. Receive blocks may be 1 byte up to 65540, send blocks up to 65536;
    // a size one past the limit is refused with 0.
    TQVLPT lpt(IF_LPT);
    EXPECT_EQ(lpt.GetRecvBlockSize(), 256);
    EXPECT_EQ(lpt.SetRecvBlockSize(65540), 1);
    EXPECT_EQ(lpt.GetRecvBlockSize(), 65540);
    EXPECT_EQ(lpt.SetRecvBlockSize(65541), 0);
    EXPECT_EQ(lpt.SetRecvBlockSize(0), 0);
    EXPECT_EQ(lpt.SetRecvBlockSize(256), 1);
    EXPECT_EQ(lpt.GetSendBlockSize(), 1024);
    EXPECT_EQ(lpt.SetSendBlockSize(65537), 0);
    EXPECT_EQ(lpt.SetSendBlockSize(65536), 1);
    EXPECT_EQ(lpt.GetSendBlockSize(), 65536);
    lpt.SetSendBlockSize(1024);
    EXPECT_EQ(lpt.ResetDevice(), 0);
    EXPECT_EQ(lpt.GetPortInfo(nullptr), 0);
    EXPECT_EQ(lpt.SetNoFlow(1), 0);
    EXPECT_EQ(lpt.Terminate(), 0);
    EXPECT_EQ(lpt.GetHandle(), QV_INVALID_HANDLE);
}

}  // namespace

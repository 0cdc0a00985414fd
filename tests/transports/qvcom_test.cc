// TQVCOM on its own: the settings mapping, what reaches the pty's terminal
// settings, the flow switch, and the slots around open and close.
#include "transports/qvcom.h"

#include <gtest/gtest.h>
#include <termios.h>

#include "comm/if_info.h"
#include "e2e/serial_sim_fixture.h"
#include "platform/clock.h"

namespace {

using qvplatform::SerialLineControl;
using qvplatform::SerialParity;
using qvplatform::SerialStopBits;
using qvtest::SerialSetting;

COMM_SETTING Setting(int32_t baud, int32_t parity, int32_t stop, int32_t flow, int32_t bytes = 8) {
    COMM_SETTING s = SerialSetting(0, 1);
    s.BaudRate = baud;
    s.Parity = parity;
    s.StopBit = stop;
    s.FlowControl = flow;
    s.ByteSize = bytes;
    return s;
}

TEST(QvcomSettings, BaudParityStopAndByteSizeTables) {
    TQVCOM com(0);
    const struct {
        int32_t index;
        uint32_t baud;
    } bauds[] = {{0, 1200}, {1, 2400}, {2, 4800}, {3, 9600}, {4, 19200}, {5, 38400},
                 {6, 57600}, {7, 115200}, {8, 19200}, {-1, 19200}};
    for (const auto& b : bauds) {
        COMM_SETTING s = Setting(b.index, 0, 0, 1);
        ASSERT_EQ(com.SetCommSetting(&s), 1);
        EXPECT_EQ(com.LineSettings().baudRate, b.baud) << b.index;
    }
    const SerialParity parities[] = {SerialParity::None, SerialParity::Odd, SerialParity::Even,
                                     SerialParity::Mark, SerialParity::Space, SerialParity::None};
    for (int32_t p = 0; p < 6; ++p) {
        COMM_SETTING s = Setting(4, p, 0, 1);
        com.SetCommSetting(&s);
        EXPECT_EQ(com.LineSettings().parity, parities[p]) << p;
    }
    const SerialStopBits stops[] = {SerialStopBits::One, SerialStopBits::OneAndHalf, SerialStopBits::Two,
                                    SerialStopBits::One};
    for (int32_t st = 0; st < 4; ++st) {
        COMM_SETTING s = Setting(4, 0, st, 1);
        com.SetCommSetting(&s);
        EXPECT_EQ(com.LineSettings().stopBits, stops[st]) << st;
    }
    COMM_SETTING s = Setting(4, 0, 0, 1, 0x107);   // only the low byte counts
    com.SetCommSetting(&s);
    EXPECT_EQ(com.LineSettings().byteSize, 7);
}

TEST(QvcomSettings, FlowControlSchemesAndUnknownValueKeepsFlags) {
    constexpr auto kOn = SerialLineControl::Enable;
    constexpr auto kHs = SerialLineControl::Handshake;
    const struct {
        bool cts, dsr;
        SerialLineControl dtr;
        bool x;
        SerialLineControl rts;
    } schemes[] = {
        {false, true, kHs, false, kOn}, {false, false, kOn, false, kOn}, {true, false, kOn, false, kHs},
        {false, false, kOn, true, kOn}, {false, true, kHs, true, kOn},   {true, true, kHs, false, kHs},
        {true, false, kOn, true, kHs},
    };
    TQVCOM com(0);
    for (int32_t f = 0; f < 7; ++f) {
        SCOPED_TRACE(f);
        COMM_SETTING s = Setting(4, 0, 0, f);
        com.SetCommSetting(&s);
        const auto& l = com.LineSettings();
        EXPECT_EQ(l.outxCtsFlow, schemes[f].cts);
        EXPECT_EQ(l.outxDsrFlow, schemes[f].dsr);
        EXPECT_EQ(l.dtrControl, schemes[f].dtr);
        EXPECT_EQ(l.outX, schemes[f].x);
        EXPECT_EQ(l.inX, schemes[f].x);
        EXPECT_EQ(l.rtsControl, schemes[f].rts);
        EXPECT_FALSE(l.dsrSensitivity);
        EXPECT_EQ(l.xonChar, 0x11);
        EXPECT_EQ(l.xoffChar, 0x13);
    }
    // Scheme 6 is in force; 7 leaves it.
    COMM_SETTING s = Setting(4, 0, 0, 7);
    com.SetCommSetting(&s);
    EXPECT_TRUE(com.LineSettings().outxCtsFlow);
    EXPECT_TRUE(com.LineSettings().outX);
    EXPECT_EQ(com.LineSettings().rtsControl, kHs);
}

TEST(QvcomSettings, TimeOutWordsAndSynchroWhileClosed) {
    TQVCOM com(0);
    COMM_SETTING s = Setting(4, 0, 0, 1);
    s.ReadTimeoutMultiplier = 1;
    s.ReadTimeoutConstant = 10;
    s.WriteTimeoutMultiplier = 3;
    s.WriteTimeoutConstant = 4000;
    s.Synchro = 0;
    s.ComPort = 5;
    ASSERT_EQ(com.SetCommSetting(&s), 1);
    EXPECT_EQ(com.Timeouts().readInterval, 0xFFFFFFFFu);
    EXPECT_EQ(com.Timeouts().readMultiplier, 1u);
    EXPECT_EQ(com.Timeouts().readConstant, 10u);
    EXPECT_EQ(com.Timeouts().writeMultiplier, 3u);
    EXPECT_EQ(com.Timeouts().writeConstant, 4000u);
    EXPECT_EQ(com.bSynchro, 0);
    EXPECT_EQ(com.nPortNo, 5);
}

// An open TQVCOM on a simulated printer's pty.
class QvcomOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(printer.started);
        map.Add("COM1", printer.pty.Path());
    }
    void OpenWith(const COMM_SETTING& s) {
        ASSERT_EQ(com.SetCommSetting(&s), 1);
        ASSERT_EQ(com.Open(), 1);
    }
    bool WaitQueued(int32_t n) {
        uint64_t until = qvplatform::SteadyMillis() + 2000;
        while (com.GetRecvCount() < n && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(1);
        return com.GetRecvCount() == n;
    }
    termios Terminal() {
        termios t{};
        EXPECT_TRUE(printer.pty.TerminalSettings(&t));
        return t;
    }

    qvtest::SimPrinter printer;
    qvtest::DeviceMap map;
    TQVCOM com{0};
};

TEST_F(QvcomOnPty, LineSettingsReachTheTerminal) {
    OpenWith(Setting(5, 2, 2, 3, 7));
    termios t = Terminal();
    EXPECT_EQ(cfgetospeed(&t), B38400);
    // A pty forces 8 bits without parity; the port keeps what was asked.
    qvplatform::SerialLine line;
    ASSERT_EQ(com.GetPortLine(&line), 1);
    EXPECT_EQ(line.byteSize, 7);
    EXPECT_EQ(line.parity, SerialParity::Even);
    EXPECT_FALSE(t.c_cflag & PARODD);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & IXOFF);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

    // Changed while open: applied at once. Mark parity, one stop bit.
    COMM_SETTING s = Setting(7, 3, 0, 1);
    ASSERT_EQ(com.SetCommSetting(&s), 1);
    t = Terminal();
    EXPECT_EQ(cfgetospeed(&t), B115200);
#ifdef CMSPAR
    EXPECT_TRUE(t.c_cflag & CMSPAR);
    EXPECT_TRUE(t.c_cflag & PARODD);
#endif
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_iflag & IXON);
}

// A pty keeps no parity bit. Every open is judged the same way: the first
// and every later one open the port and say the format was not kept; the
// speed and stop bits it does keep. (The C library's own check refused the
// second open only, after the first had changed the terminal's state.)
TEST_F(QvcomOnPty, ParityThePtyCannotKeepIsJudgedAlikeOnEveryOpen) {
    for (int32_t parity : {1, 2, 0}) {
        SCOPED_TRACE(parity);
        COMM_SETTING s = Setting(4, parity, 0, 1);
        ASSERT_EQ(com.SetCommSetting(&s), 1);
        for (int open = 0; open < 3; ++open) {
            ASSERT_EQ(com.Open(), 1) << "open " << open;
            EXPECT_EQ(com.FormatHeld(), parity == 0);
            termios t = Terminal();
            EXPECT_EQ(cfgetospeed(&t), B19200);
            EXPECT_FALSE(t.c_cflag & PARENB);
            ASSERT_EQ(com.Close(), 1);
        }
    }
}

TEST_F(QvcomOnPty, NoFlowClearsAndRestoresCtsOutputFlow) {
    OpenWith(Setting(4, 0, 0, 2));
    EXPECT_TRUE(Terminal().c_cflag & CRTSCTS);
    ASSERT_EQ(com.SetNoFlow(1), 1);
    qvplatform::SerialLine line;
    ASSERT_EQ(com.GetPortLine(&line), 1);
    EXPECT_FALSE(line.outxCtsFlow);
    EXPECT_FALSE(Terminal().c_cflag & CRTSCTS);
    ASSERT_EQ(com.SetNoFlow(0), 1);
    ASSERT_EQ(com.GetPortLine(&line), 1);
    EXPECT_TRUE(line.outxCtsFlow);
    EXPECT_TRUE(Terminal().c_cflag & CRTSCTS);
    com.Close();
    EXPECT_EQ(com.SetNoFlow(1), 0);
}

TEST_F(QvcomOnPty, OnLineStateFollowsWhatThePortCanSay) {
    EXPECT_EQ(com.GetIsOnLine(), -1);   // closed
    OpenWith(Setting(4, 0, 0, 1));
    EXPECT_EQ(com.GetIsOnLine(), 1);    // no flow by a modem line: nothing holds output
    COMM_SETTING dsr = Setting(4, 0, 0, 0);
    ASSERT_EQ(com.SetCommSetting(&dsr), 1);
    EXPECT_EQ(com.GetIsOnLine(), -1);   // DSR flow, and a pty has no DSR line to read
}

TEST_F(QvcomOnPty, AsyncOpenTwiceKeepsItsThreadsAndQueuesWrites) {
    COMM_SETTING s = Setting(4, 0, 0, 1);
    s.Synchro = 0;
    OpenWith(s);
    TComSendThread* sender = com.pSendThread;
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(com.pRecvThread, nullptr);
    EXPECT_EQ(com.Open(), 1);
    EXPECT_EQ(com.pSendThread, sender);

    int32_t written = -1;
    EXPECT_EQ(com.Write(0, "x", 0, &written), 0);
    EXPECT_EQ(written, 0);

    printer.pty.SetPaused(true);
    // Fill the pty so that the next ten bytes must wait in the queue. What
    // the port took at once and what waited arrive as one stream, in order.
    std::vector<uint8_t> fill(128 * 1024);
    for (size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<uint8_t>(i * 131u);
    ASSERT_EQ(com.Write(0, fill.data(), static_cast<int32_t>(fill.size()), &written), 1);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(com.Write(0, ten, 10, &written), 1);
    EXPECT_EQ(written, 10);
    EXPECT_GE(com.GetSendPending(), 10);
    printer.pty.SetPaused(false);
    ASSERT_TRUE(printer.model.WaitReceived(fill.size() + 10, 5000));
    uint64_t until = qvplatform::SteadyMillis() + 2000;
    while (com.GetSendPending() != 0 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(1);
    EXPECT_EQ(com.GetSendPending(), 0);
    qvsim::Bytes sent(fill.begin(), fill.end());
    sent.insert(sent.end(), ten, ten + 10);
    EXPECT_TRUE(printer.model.Received() == sent);

    EXPECT_EQ(com.Close(), 1);
    EXPECT_EQ(com.GetIsOpen(), 0);
    EXPECT_EQ(com.pSendThread, nullptr);
    EXPECT_EQ(com.pRecvThread, nullptr);
    EXPECT_EQ(com.Close(), 1);
}

// Both modes read the port itself: the asynchronous mode's watcher queues
// nothing, so a read must not wait for a receive queue.
TEST_F(QvcomOnPty, ReadReturnsWhatArrivedWithinTheReadTimeOut) {
    for (int32_t synchro : {1, 0}) {
        SCOPED_TRACE(synchro);
        COMM_SETTING s = Setting(4, 0, 0, 1);
        s.Synchro = synchro;
        s.ReadTimeoutConstant = 10;
        OpenWith(s);
        EXPECT_EQ(com.pRecvThread != nullptr, synchro == 0);
        printer.model.Emit({0x41, 0x42});
        ASSERT_TRUE(WaitQueued(2));
        uint8_t buf[8] = {};
        int32_t got = -1;
        EXPECT_EQ(com.Read(buf, 8, &got), 0);   // fewer than asked for
        EXPECT_EQ(got, 2);
        EXPECT_EQ(buf[0], 0x41);
        EXPECT_EQ(buf[1], 0x42);
        EXPECT_EQ(com.Read(buf, 8, &got), 0);   // nothing: after the 10 ms
        EXPECT_EQ(got, 0);

        printer.model.Emit({0x43});
        ASSERT_TRUE(WaitQueued(1));
        com.ClearRecv();
        EXPECT_EQ(com.GetRecvCount(), 0);
        EXPECT_EQ(com.Close(), 1);
    }
}

TEST(QvcomPorts, DeviceControlWithoutTheVendorDriverFails) {
    TQVCOM com(0);
    EXPECT_EQ(com.ResetDevice(), 0);
    USB_IF_INFO info;
    info.ISOnBord = 3;
    info.IsExFlow = 1;
    EXPECT_EQ(com.GetPortInfo(&info), 0);
    EXPECT_TRUE(info.szUSBProductName.empty());
    EXPECT_EQ(info.IsExFlow, 0);
    EXPECT_EQ(info.ISOnBord, 3);   // kept when the status request fails
}

}  // namespace

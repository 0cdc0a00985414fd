/*
 * Tests the printer exchanges below the file writer against scripted transports instead of real
 * ports. A test queues reply bytes or installs a responder for an interface kind, calls one
 * protocol function on the shared comm object, then checks the result, the bytes written, the
 * settings left in comm and sometimes the log of transport calls. The fixture opens a serial port
 * first, so a test for another interface has to close it or select the new kind before opening
 * again.
 */
#include "flashwriter/flash_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "comm/qvcomm.h"
#include "flashwriter/scripted_transport.h"
#include "support/callback_registry.h"
#include "support/debug.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The mode-out command has the same first three bytes; it differs in the fourth, 0xA1 for 0xA0,
// and in the word that follows.
const Bytes kModeIn{0x1C, 0x7C, 0x4D, 0xA0, 'M', 'O', 'D', 'E', 'I', 'N'};

struct ProtocolFixture : ::testing::Test {
    // Declared before comm so that it is built first and destroyed last: comm gets its transports
    // from this scope.
    ScriptedFactoryScope transports;
    TQVComm comm;
    TDebug debug;
    ProtocolFixture() {
        comm.pDebug = &debug;
        debug.SetLevel(20);
        comm.Setting.IF = IF_COM;
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(comm.Open(), 1);
    }
    TScriptedTransport& Port(int32_t kind = IF_COM) { return *TScriptedTransport::At(kind); }
    void Respond(TScriptedTransport::Responder r, int32_t kind = IF_COM) {
        // One responder is kept for each kind, so a second call replaces the first, as the mode-in
        // test does halfway through.
        TScriptedTransport::Responders()[kind] = std::move(r);
    }
    // Writes as the transport took them, one entry per Write.
    std::vector<Bytes> Writes(int32_t kind = IF_COM) {
        // The transport keeps one flat run of bytes, and the log holds the length of each Write.
        // Cutting by those lengths gives the packets back: lengths 2, 2, 1 become bytes 0-1, 2-3
        // and 4. Bytes and log must therefore be cleared together, or the cuts fall in the wrong
        // places.
        std::vector<Bytes> out;
        const Bytes& all = Port(kind).written;
        size_t at = 0;
        for (const TransportCall& c : TRecordingTransport::Calls(kind, "Write")) {
            out.emplace_back(all.begin() + at, all.begin() + at + c.arg);
            at += c.arg;
        }
        return out;
    }
};

// A reply is 0x31, the status, 0x00. A wrong first or last byte gives 0xC0, and a reply that stays
// short gives 0x00, so a caller can tell a malformed answer from a missing one.
TEST_F(ProtocolFixture, ReadStatus) {
    const struct {
        Bytes input;
        uint8_t status;
    } cases[] = {
        {{0x31, 0x81, 0x00}, 0x81},
        {{0x31, 0x13, 0x81, 0x11, 0x00}, 0x81},   // flow-control bytes vanish wherever they are
        {{0x11, 0x31, 0x24, 0x13, 0x00}, 0x24},
        {{0x32, 0x81, 0x00}, 0xC0},
        {{0x31, 0x81, 0x01}, 0xC0},
        {{0x31, 0x81}, 0x00},                      // incomplete within the time
    };
    for (const auto& c : cases) {
        // assign drops whatever an earlier case left unread.
        Port().toRead.assign(c.input.begin(), c.input.end());
        EXPECT_EQ(ReadStatus(comm, 1), c.status);
    }
}

TEST_F(ProtocolFixture, ModeInNeedsTheAcceptedStatus) {
    Respond([](TScriptedTransport& t, const Bytes&) { t.Queue({0x31, 0x81, 0x00}); });
    EXPECT_EQ(ModeIn(comm), 1);
    EXPECT_EQ(Writes().back(), kModeIn);
    Respond([](TScriptedTransport& t, const Bytes&) { t.Queue({0x31, 0x01, 0x00}); });
    EXPECT_EQ(ModeIn(comm), 0);
}

TEST_F(ProtocolFixture, PortHandlerThatSwitchesItselfGetsNoModeIn) {
    // The fixture has opened the serial port; the interface kind must change while the port is
    // closed, so that Open picks the port handler.
    comm.Close();
    comm.Setting.IF = IF_PH;
    ASSERT_EQ(comm.Open(), 1);
    const struct {
        std::deque<int32_t> portInfo;
        int32_t nullSetting;
        bool sendsModeIn;
    } cases[] = {
        {{2}, 0, false},
        {{0, 1}, 1, false},
        {{0, 1}, 0, true},
        {{0, 0}, 1, true},
    };
    // A first port info of 2 is enough to leave the command out. After 0, the second answer must
    // be 1 and the null setting must succeed; if either fails, mode-in is sent as usual.
    for (const auto& c : cases) {
        TScriptedTransport& ph = Port(IF_PH);
        ph.written.clear();
        TRecordingTransport::Log().clear();
        ph.portInfoResults = c.portInfo;
        ph.nNullSettingResult = c.nullSetting;
        ph.Queue({0x31, 0x81, 0x00});
        EXPECT_EQ(ModeIn(comm), 1);
        EXPECT_EQ(ph.written == kModeIn, c.sendsModeIn);
        EXPECT_TRUE(ph.toRead.empty());   // the status was taken either way
    }
}

// A printer that refuses the rates in `refused` and echoes, except `bad`.
TScriptedTransport::Responder NegotiatingPrinter(std::vector<uint8_t> refused, int bad = -1) {
    // The lambda holds copies, since it stays in the responder table after this function has
    // returned. A 7-byte packet starting 1C 68 is a rate request with the rate in byte 3; other
    // packets are echoed.
    return [refused, bad](TScriptedTransport& t, const Bytes& cmd) {
        if (cmd.size() == 7 && cmd[0] == 0x1C && cmd[1] == 0x68) {
            bool no = std::find(refused.begin(), refused.end(), cmd[3]) != refused.end();
            t.Queue({0x31, static_cast<uint8_t>(no ? 0x01 : 0x81), 0x00});
            return;
        }
        // The bad byte comes back inverted, 0x42 as 0xBD. The default of -1 equals no byte value,
        // so then the echo is exact.
        for (uint8_t b : cmd) t.Queue({static_cast<uint8_t>(b == bad ? b ^ 0xFF : b)});
    };
}

std::vector<uint8_t> RequestedRates(const std::vector<Bytes>& writes) {
    std::vector<uint8_t> r;
    for (const Bytes& w : writes)
        if (w.size() == 7 && w[0] == 0x1C && w[1] == 0x68) r.push_back(w[3]);
    return r;
}

TEST_F(ProtocolFixture, NegotiateAtTopSpeedSendsNothing) {
    comm.Setting.BaudRate = 7;
    EXPECT_EQ(Negotiate(comm), 1);
    EXPECT_TRUE(Writes().empty());
}

// From setting 4 the requests run from the top down: 0x30 and 0x18 are refused, 0x10 is accepted,
// and the setting becomes 5, one step above the start.
TEST_F(ProtocolFixture, NegotiateStepsDownPastRefusals) {
    Respond(NegotiatingPrinter({0x30, 0x18}));
    comm.Setting.BaudRate = 4;
    EXPECT_EQ(Negotiate(comm), 1);
    EXPECT_EQ(comm.Setting.BaudRate, 5);
    std::vector<Bytes> w = Writes();
    EXPECT_EQ(RequestedRates(w), (std::vector<uint8_t>{0x30, 0x18, 0x10}));
    EXPECT_EQ(w[0], (Bytes{0x1C, 0x68, 0x00, 0x30, 0x01, 0x01, 0x01}));
    // The echo test: 01 01, then 02 03 ... FE FF, then a single 00.
    EXPECT_EQ(w[3], (Bytes{0x01, 0x01}));
    EXPECT_EQ(w[4], (Bytes{0x02, 0x03}));
    // Past the first pair, w[3 + k] begins with 2k, so k = 127 gives 0xFE at index 130. The 128
    // pairs and the closing zero follow the three rate requests.
    EXPECT_EQ(w[130], (Bytes{0xFE, 0xFF}));
    EXPECT_EQ(w.back(), Bytes{0x00});
    EXPECT_EQ(w.size(), 3u + 128u + 1u);
}

TEST_F(ProtocolFixture, NegotiateKeepsTheRateWhenEverythingIsRefused) {
    Respond(NegotiatingPrinter({0x30, 0x18, 0x10}));
    comm.Setting.BaudRate = 4;
    comm.Setting.Parity = 1;
    // Running out of rates is no failure: the result is 1 and the old setting stays in force.
    EXPECT_EQ(Negotiate(comm), 1);
    EXPECT_EQ(comm.Setting.BaudRate, 4);
    std::vector<Bytes> w = Writes();
    EXPECT_EQ(RequestedRates(w), (std::vector<uint8_t>{0x30, 0x18, 0x10}));
    // Byte 4 follows the parity; it is 0x01 in the step-down test, where Parity is left alone.
    EXPECT_EQ(w[0][4], 0x03);   // odd parity
}

TEST_F(ProtocolFixture, NegotiateStopsAtAnUnexpectedStatus) {
    // The wrong first byte makes ReadStatus return 0xC0, which is neither acceptance nor refusal.
    // Lower rates are not tried after it, hence the single write.
    Respond([](TScriptedTransport& t, const Bytes&) { t.Queue({0x32, 0x81, 0x00}); });
    comm.Setting.BaudRate = 3;
    EXPECT_EQ(Negotiate(comm), 1);
    EXPECT_EQ(comm.Setting.BaudRate, 3);
    EXPECT_EQ(Writes().size(), 1u);
}

TEST_F(ProtocolFixture, NegotiateFailsOnAWrongEcho) {
    Respond(NegotiatingPrinter({}, 0x42));
    comm.Setting.BaudRate = 4;
    EXPECT_EQ(Negotiate(comm), 0);
    // The pair 42 43 comes back as BD 43, and the test ends there without sending the pairs after
    // it.
    EXPECT_EQ(Writes().back(), (Bytes{0x42, 0x43}));
}

TEST(RestartWaits, SecondsByKindAndInterface) {
    RecordingFactoryScope transports;
    TQVComm comm;
    const struct {
        int32_t kind;
        const char* usbName;
        const char* netName;
        int32_t modeOut, reset;
    } cases[] = {
        {IF_COM, "", "", 5, 5},
        {IF_LPT, "", "", 5, 5},
        {IF_USB, "TM QV-K100", "", 5, 30},
        {IF_USB, "QV-T20", "", 5, 5},
        {IF_NET, "", "E-NET1", 10, 10},
        {IF_NET, "", "UB-E03", 10, 15},
        {IF_USBPRN, "QV-K100", "", 10, 5},
        {IF_PH, "QV-K100", "", 10, 15},
        {IF_LRS, "", "", 10, 15},
        {IF_PH2, "", "", 10, 15},
        {IF_LRS2, "", "", 10, 15},
    };
    // The port is never opened; both waits are worked out from these fields alone. Both names are
    // set in every pass, so none carries over from the row before. The K100 name matters by
    // interface: its reset wait is 30 over IF_USB but 5 over IF_USBPRN.
    for (const auto& c : cases) {
        comm.Setting.IF = c.kind;
        comm.USBInfo.szUSBProductName = c.usbName;
        comm.NetInfo.szProductName = c.netName;
        EXPECT_EQ(WaitModeOutSeconds(comm), c.modeOut) << c.kind << " " << c.usbName;
        EXPECT_EQ(WaitResetSeconds(comm), c.reset) << c.kind << " " << c.usbName << c.netName;
    }
}

// The callback gets a value and no context pointer, so the list has to be static. It outlives a
// test and must be cleared before use.
std::vector<int32_t>& Progress() {
    static std::vector<int32_t> v;
    return v;
}
void QVLNK_CALLBACK OnProgress(int32_t v) { Progress().push_back(v); }

TEST_F(ProtocolFixture, ModeOutWaitsReopensAndReturnsToTheSavedRate) {
    Progress().clear();
    SetProgressCallback(&OnProgress);
    Respond([](TScriptedTransport& t, const Bytes& cmd) {
        // Only the status query is answered; the mode-out command itself gets no reply from this
        // printer.
        if (cmd == Bytes{0x1D, 0x49, 0x01}) t.Queue({0x20});
    });
    // Differing rates stand for a port whose speed was raised by negotiation: ModeOut must go back
    // from 7 to the saved 4.
    comm.Setting.BaudRate = 7;
    comm.nSavedBaudRate = 4;
    comm.nFileCount = 1;
    EXPECT_EQ(ModeOut(comm), 1);
    SetProgressCallback(nullptr);
    EXPECT_EQ(comm.Setting.BaudRate, 4);
    EXPECT_EQ(Writes().front(), (Bytes{0x1C, 0x7C, 0x4D, 0xA1, 'M', 'O', 'D', 'E', 'O', 'U', 'T'}));
    // Five one-second steps of phase 2 on a serial port.
    std::vector<int32_t> expected;
    // Five steps divide the phase's range of 1000 into 200 each; the count is the mode-out wait
    // for a serial port.
    for (int i = 1; i <= 5; ++i) expected.push_back(ProgressValue(1, 0, 2, i * 200));
    EXPECT_EQ(Progress(), expected);
    EXPECT_EQ(TRecordingTransport::Calls(IF_COM, "Close").size(), 1u);
}

TEST_F(ProtocolFixture, ExOpenTriesTheOtherUsbDriver) {
    // Clearing the log first leaves just the opens made by ExOpen to be counted.
    TRecordingTransport::Log().clear();
    comm.Close();
    comm.Setting.IF = IF_USB;
    Port(IF_USB).nOpenResult = 0;
    Respond([](TScriptedTransport& t, const Bytes& cmd) {
        // This reply is framed by 0x31 and 0x00, while the serial tests answer the same query with
        // a bare 0x20.
        if (cmd == Bytes{0x1D, 0x49, 0x01}) t.Queue({0x31, 0x20, 0x00});
    }, IF_USBPRN);
    EXPECT_EQ(ExOpen(comm), 1);
    EXPECT_EQ(comm.Setting.IF, IF_USBPRN);
    EXPECT_EQ(TRecordingTransport::Calls(IF_USB, "Open").size(), 1u);
    EXPECT_EQ(TRecordingTransport::Calls(IF_USBPRN, "Open").size(), 1u);
}

TEST_F(ProtocolFixture, CommCheckSkipsAutomaticStatuses) {
    Respond([](TScriptedTransport& t, const Bytes& cmd) {
        // Two four-byte statuses come before the real answer, 0x20. They must be passed over
        // without the query being sent again.
        if (cmd == Bytes{0x1D, 0x49, 0x01}) t.Queue({0x14, 0x00, 0x00, 0x0F, 0x14, 0x00, 0x00, 0x0F, 0x20});
    });
    EXPECT_EQ(CommCheck(comm), 1);
    // The preamble, then the query, sent once.
    std::vector<Bytes> w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].size(), 16u);
    EXPECT_EQ(w[1], (Bytes{0x1D, 0x49, 0x01}));
}

TEST_F(ProtocolFixture, HighSpeedInformation) {
    const Bytes version{0x1C, 0x7C, 0x4D, 0xA2, 0x28};
    Bytes reply;
    // reply is captured by reference, so changing it between cases changes the answer without a
    // new responder.
    Respond([&](TScriptedTransport& t, const Bytes&) { t.Queue(reply); });

    const struct {
        Bytes reply;
        int32_t result, ver10, hsInfo;
    } versions[] = {
        {{0x31, 0x31, 0x30, 0x00}, 1, 1, 1},
        {{0x31, 0x00}, 1, 0, 1},
        {{0x31, 0x32, 0x33, 0x00}, 0, 0, 1},
        {{}, 1, 0, 0},   // no answer at all: an older printer
    };
    for (const auto& c : versions) {
        reply = c.reply;
        // -1 is no valid result, so a value that the call leaves unset shows up in the checks.
        int32_t ver10 = -1, hsInfo = -1;
        EXPECT_EQ(ReadHsVersion(comm, &ver10, &hsInfo), c.result) << c.reply.size();
        EXPECT_EQ(ver10, c.ver10);
        EXPECT_EQ(hsInfo, c.hsInfo);
    }
    EXPECT_EQ(Writes().front(), version);

    // After the leading '1' the digits are a size in KiB: "64" gives 64 * 1024 = 65536 and "4"
    // gives 4096. Sizes 3, 65 and 128 are refused, as is a wrong first character, and the byte
    // count is then 0.
    const struct {
        Bytes reply;
        int32_t result, bytes;
    } sizes[] = {
        {{'1', '3', 0x00}, 0, 0},
        {{'1', '6', '4', 0x00}, 1, 65536},
        {{'1', '4', 0x00}, 1, 4096},
        {{'1', '6', '5', 0x00}, 0, 0},
        {{'1', '1', '2', '8', 0x00}, 0, 0},
        {{'_', '4', 0x00}, 0, 0},
        {{}, kHsNoReply, 0},   // silence is not a wrong size
    };
    for (const auto& c : sizes) {
        reply = c.reply;
        int32_t bytes = -1;
        EXPECT_EQ(ReadHsBlockSize(comm, &bytes), c.result);
        EXPECT_EQ(bytes, c.bytes);
    }

    // 'E' and 'w' switch the boot check off. Another letter, an empty text or an unframed byte
    // leaves it on, and the call still returns 1.
    const struct {
        Bytes reply;
        int32_t check;
    } boots[] = {
        {{'1', 'E', 0x00}, 0}, {{'1', 'w', 0x00}, 0}, {{'1', 'N', 0x00}, 1},
        {{0x31, 0x00}, 1},     {{0x20}, 1},
    };
    for (const auto& c : boots) {
        reply = c.reply;
        int32_t check = -1;
        EXPECT_EQ(ReadHsBootCheck(comm, &check), 1);
        EXPECT_EQ(check, c.check);
    }
}

}  // namespace

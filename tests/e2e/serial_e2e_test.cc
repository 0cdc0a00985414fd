// The library against a simulated printer on a real pty, through the
// exported C functions only (plus the manager's time-out where a test
// shortens a wait).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "api/globals.h"
#include "comm/engine_context.h"
#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "comm/qvlnk.h"
#include "comm/response_reader.h"
#include "e2e/serial_sim_fixture.h"
#include "platform/clock.h"

namespace {

using qvsim::Bytes;
using qvtest::SerialSetting;
using qvtest::SimPrinter;

// What one QVLNK_Read gave: its return value and the bytes it delivered. The bytes stay empty when
// the read reports no length, as after a time-out.
struct Response {
    int32_t kind = -1;
    Bytes bytes;
};

// The length starts at -1, so a read that never sets it yields empty bytes instead of a stale
// count. The default size equals the library's 516-byte response buffer, so a caller using it
// takes the longest response that buffer can hold.
Response ReadOne(int32_t size = 516) {
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    int32_t len = -1;
    Response r;
    r.kind = QVLNK_Read(buf.data(), size, &len);
    if (len > 0) r.bytes.assign(buf.begin(), buf.begin() + len);
    return r;
}

// A partial write counts as a failure. With the sender thread, true means only that the bytes were
// accepted: they may still be queued when this returns.
bool Send(const Bytes& b) {
    int32_t written = 0;
    return QVLNK_Write(b.data(), static_cast<int32_t>(b.size()), &written) == 1 &&
           written == static_cast<int32_t>(b.size());
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds the block as QVLNK_Read delivers it, header and closing zero included: "_" with "QV-T20"
// gives 5F 51 56 2D 54 32 30 00.
Bytes Block(const std::string& header, const std::string& text) {
    Bytes b = Text(header + text);
    b.push_back(0x00);
    return b;
}

// Draws no reply from the simulated printer, so a read after it gets the answer to the next query.
const Bytes kPreamble = {0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x3D, 0x01,
                         0x1B, 0x40, 0x1D, 0x61, 0x00, 0x1D, 0x6A, 0x00};
// The one-byte answer is the profile's printerId, 0x20 in tests that set no profile.
const Bytes kPrinterId = {0x1D, 0x49, 0x01};

// Synchro 1 (direct) and 0 (sender thread + watcher).
class SerialE2E : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(printer.started);
        map.Add("COM1", printer.pty.Path());
    }
    // Runs after a failed assertion too, so the process-wide connection does not reach the next
    // test; ReadWithoutConnectionLeavesOutputsAlone depends on finding none.
    void TearDown() override { QVLNK_Close(); }

    // The profile goes in before the port opens, so the printer has its final identity from the
    // first byte on. SerialSetting counts ports from 0: 0 is COM1.
    void Open(qvsim::PrinterProfile* profile = nullptr) {
        if (profile) printer.model.SetProfile(*profile);
        COMM_SETTING s = SerialSetting(0, GetParam());
        ASSERT_EQ(QVLNK_Open(&s), 1);
        ASSERT_EQ(QVLNK_GetIsOpen(), 1);
    }

    // Outlives the connection: TearDown closes the port before the members are destroyed, so the
    // pty is still there at that point.
    SimPrinter printer;
    qvtest::DeviceMap map;
};

INSTANTIATE_TEST_SUITE_P(Modes, SerialE2E, ::testing::Values(1, 0),
                         [](const auto& p) { return p.param ? "Synchro" : "Async"; });

// A one-byte answer is classed by its bits, not by the query it answers. 0x16 differs from the
// status byte 0x12 only in bit 2 and so counts as a real-time status, although it is a printer ID
// here.
TEST_P(SerialE2E, PrinterIdComesBackAsOneByteOfItsClass) {
    // 0x20 is an ordinary byte; 0x16 has the real-time status pattern.
    for (uint8_t id : {uint8_t{0x20}, uint8_t{0x16}}) {
        SCOPED_TRACE(id);
        qvsim::PrinterProfile p;
        p.printerId = id;
        Open(&p);
        ASSERT_TRUE(Send(kPrinterId));
        Response r = ReadOne();
        EXPECT_EQ(r.kind, id == 0x16 ? RESPONSE_REALTIME_STATUS : RESPONSE_BYTE);
        EXPECT_EQ(r.bytes, Bytes{id});
        // Each round needs its own connection, because Open sets the profile and then opens the
        // port again.
        QVLNK_Close();
    }
}

TEST_P(SerialE2E, NormalModeIdentificationAndExactBytesOnTheWire) {
    // The values differ from field to field, so an answer taken from the wrong field shows up.
    qvsim::PrinterProfile p;
    p.printerId = 0x01;
    p.extendedId = 123;
    p.typeId = 0x05;
    p.versionId = 0x44;
    p.mainVersion = "2.01 ABC";
    p.printerName = "QV-T20";
    p.serialNumber = "X1234";
    p.language = "JAPANESE";
    Open(&p);

    struct Case {
        Bytes command;
        int32_t kind;
        Bytes reply;
    };
    // The replies are compared whole, with header and closing zero. The extended ID travels as
    // decimal text behind a two-byte header: 123 comes back as 3D 24 31 32 33 00.
    const Case cases[] = {
        {{0x1D, 0x49, 0x01}, RESPONSE_BYTE, {0x01}},
        {{0x1D, 0x49, 0x24}, RESPONSE_BLOCK, Block("=$", "123")},
        {{0x1D, 0x49, 0x02}, RESPONSE_BYTE, {0x05}},
        {{0x1D, 0x49, 0x03}, RESPONSE_BYTE, {0x44}},
        {{0x1D, 0x49, 0x41}, RESPONSE_BLOCK, Block("_", "2.01 ABC")},
        {{0x1D, 0x49, 0x43}, RESPONSE_BLOCK, Block("_", "QV-T20")},
        {{0x1D, 0x49, 0x44}, RESPONSE_BLOCK, Block("_", "X1234")},
        {{0x1D, 0x49, 0x45}, RESPONSE_BLOCK, Block("_", "JAPANESE")},
    };
    ASSERT_TRUE(Send(kPreamble));
    // Collects what the wire must have carried: 16 preamble bytes and eight queries of 3 bytes
    // make 40.
    Bytes sent = kPreamble;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.command));
        ASSERT_TRUE(Send(c.command));
        Response r = ReadOne();
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.bytes, c.reply);
        sent.insert(sent.end(), c.command.begin(), c.command.end());
    }
    ASSERT_TRUE(printer.model.WaitReceived(sent.size(), 2000));
    // Nothing cleared the record since the port opened, so equality also proves that the library
    // adds no bytes of its own, neither on opening nor between commands.
    EXPECT_EQ(printer.model.Received(), sent);
    EXPECT_EQ(printer.model.UnknownCount(), 5u);   // the preamble's five zero bytes
}

// What the printer sends unasked, and what QVLNK_Read makes of it.
TEST_P(SerialE2E, ResponseClassesFromTheFirstByte) {
    Open();
    struct Case {
        Bytes wire;
        int32_t kind;
        Bytes response;
    };
    // Flow bytes 0x11 and 0x13 are dropped wherever they fall. In the third row two go before the
    // status starts at 0x14, then one after 0x14 and one between the zeros, which leaves 14 00 00
    // 0F. A first byte of 0x15 opens a block that runs to the zero, as 0x5F does.
    const Case cases[] = {
        {{0x12}, RESPONSE_REALTIME_STATUS, {0x12}},
        {{0x14, 0x00, 0x00, 0x0F}, RESPONSE_AUTO_STATUS, {0x14, 0x00, 0x00, 0x0F}},
        {{0x11, 0x13, 0x14, 0x11, 0x00, 0x13, 0x00, 0x0F}, RESPONSE_AUTO_STATUS, {0x14, 0x00, 0x00, 0x0F}},
        {{0x5F, 0x41, 0x42, 0x00}, RESPONSE_BLOCK, {0x5F, 0x41, 0x42, 0x00}},
        {{0x5F, 0x41, 0x11, 0x42, 0x13, 0x00}, RESPONSE_BLOCK, {0x5F, 0x41, 0x42, 0x00}},
        {{0x15, 0x00}, RESPONSE_BLOCK, {0x15, 0x00}},
        {{0x22}, RESPONSE_BYTE, {0x22}},
        {{0x90}, RESPONSE_BYTE, {0x90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.wire));
        // Each response is read before the next is sent, so a byte left over from one case would
        // spoil the following one.
        printer.model.Emit(c.wire);
        Response r = ReadOne();
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.bytes, c.response);
    }
}

TEST_P(SerialE2E, FaultScriptStatusesAndFlowBytesAroundReplies) {
    Open();
    // Two automatic statuses before the ID: three reads, the ID last.
    printer.model.Faults().AddText("status-before 1D4901 2 x1; xonxoff 1D4943", nullptr);
    ASSERT_TRUE(Send(kPrinterId));
    // One read takes one response and leaves those behind it for later reads, so the statuses must
    // be read off before the ID can be seen.
    EXPECT_EQ(ReadOne().kind, RESPONSE_AUTO_STATUS);
    EXPECT_EQ(ReadOne().kind, RESPONSE_AUTO_STATUS);
    Response id = ReadOne();
    EXPECT_EQ(id.kind, RESPONSE_BYTE);
    EXPECT_EQ(id.bytes, Bytes{0x20});

    ASSERT_TRUE(Send({0x1D, 0x49, 0x43}));
    Response name = ReadOne();
    EXPECT_EQ(name.kind, RESPONSE_BLOCK);
    EXPECT_EQ(name.bytes, Block("_", "QV-SIM"));
}

TEST_P(SerialE2E, TimeOutInsideAResponseLosesItAndTheNextOneIsClean) {
    Open();
    // In seconds, and set after Open, since a newly opened connection starts with 2.
    g_QVComm->nResponseTimeout = 1;   // a shorter wait; the rule is the same
    // 0x14 announces four bytes and only two come. If the reader kept them after the time-out, the
    // next answer would be taken for the rest of this status.
    printer.model.Emit({0x14, 0x00});
    Response cut = ReadOne();
    EXPECT_EQ(cut.kind, RESPONSE_NONE);
    EXPECT_TRUE(cut.bytes.empty());

    // A block that never ends.
    printer.model.Faults().AddText("unterminated 1D4943 x1", nullptr);
    ASSERT_TRUE(Send({0x1D, 0x49, 0x43}));
    int32_t len = -1;
    uint8_t buf[516];
    // Called directly, because ReadOne would not tell a length set to 0 from one left at -1.
    EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &len), RESPONSE_NONE);
    EXPECT_EQ(len, 0);

    ASSERT_TRUE(Send(kPrinterId));
    Response next = ReadOne();
    EXPECT_EQ(next.kind, RESPONSE_BYTE);
    EXPECT_EQ(next.bytes, Bytes{0x20});
}

TEST_P(SerialE2E, SecondReaderWhileOneRunsGetsNothingAtOnce) {
    Open();
    std::atomic<int32_t> firstKind{-1};
    Bytes firstBytes;
    std::thread first([&] {
        Response r = ReadOne();
        firstBytes = r.bytes;
        firstKind = r.kind;
    });
    // Without this wait the read below could get in first and become the running one. The printer
    // stays silent until that read has returned, which keeps the first one waiting.
    uint64_t until = qvplatform::SteadyMillis() + 5000;
    while (!TResponseReader::IsBusy(ClassicContext()) && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(1);
    ASSERT_TRUE(TResponseReader::IsBusy(ClassicContext()));

    int32_t len = -1;
    uint8_t buf[16];
    EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &len), RESPONSE_NONE);
    EXPECT_EQ(len, 0);

    printer.model.Emit({0x22});
    first.join();
    EXPECT_EQ(firstKind.load(), RESPONSE_BYTE);   // the running read was not disturbed
    EXPECT_EQ(firstBytes, Bytes{0x22});
}

TEST_P(SerialE2E, BlockLongerThanTheBufferFailsWithoutWritingPastIt) {
    Open();
    // Longer than the caller's 16 bytes; then longer than the 516-byte
    // response buffer although the caller offers more.
    const struct {
        // With header and closing zero the blocks are 42 bytes against the caller's 16, and 602
        // against the internal 516.
        size_t textLength;
        int32_t callerSize;
    } cases[] = {{40, 16}, {600, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textLength);
        printer.model.EditProfile([&](qvsim::PrinterProfile& p) { p.printerName = std::string(c.textLength, 'N'); });
        ASSERT_TRUE(Send({0x1D, 0x49, 0x43}));
        // The 64 extra bytes are a guard zone behind the size given to the read; a changed 0xEE
        // there means it wrote too far.
        std::vector<uint8_t> buf(static_cast<size_t>(c.callerSize) + 64, 0xEE);
        int32_t len = -1;
        EXPECT_EQ(QVLNK_Read(buf.data(), c.callerSize, &len), RESPONSE_NONE);
        EXPECT_EQ(len, 0);
        for (size_t i = static_cast<size_t>(c.callerSize); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;

        // The rest of the long block was consumed: the next answer is whole.
        ASSERT_TRUE(Send(kPrinterId));
        Response next = ReadOne();
        EXPECT_EQ(next.kind, RESPONSE_BYTE);
        EXPECT_EQ(next.bytes, Bytes{0x20});
    }
}

// Waits until the printer has received nothing new for a while (bounded).
void WaitQuiet(qvsim::PrinterModel& model) {
    // One interval without new bytes counts as quiet. After 50 rounds, about 5 seconds, the
    // function returns without reporting that data was still coming.
    constexpr uint32_t kQuietMs = 100;
    constexpr int kMaxRounds = 50;
    size_t before = model.ReceivedCount();
    for (int i = 0; i < kMaxRounds; ++i) {
        qvplatform::SleepMs(kQuietMs);
        size_t now = model.ReceivedCount();
        if (now == before) return;
        before = now;
    }
}

// Output pending only exists with the sender thread.
TEST(SerialE2EPorts, ClearSendAndCloseWithOutputBackedUp) {
    SimPrinter printer;
    qvtest::DeviceMap map;
    map.Add("COM1", printer.pty.Path());
    COMM_SETTING s = SerialSetting(0, 0);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    // More than the pty takes in while the printer is paused, so a part must stay in the sender's
    // queue.
    constexpr size_t kBig = 256 * 1024;
    Bytes data(kBig, 0x41);
    printer.pty.SetPaused(true);
    ASSERT_TRUE(Send(data));
    TQVLNK* port = PortGet(IF_COM);
    ASSERT_NE(port, nullptr);
    EXPECT_GT(port->GetSendPending(), 0);
    // Comes before the printer resumes; otherwise the queue could drain by itself and the test
    // would prove nothing.
    port->ClearSend();
    printer.pty.SetPaused(false);
    uint64_t until = qvplatform::SteadyMillis() + 5000;
    while (port->GetSendPending() != 0 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(5);
    EXPECT_EQ(port->GetSendPending(), 0);
    WaitQuiet(printer.model);
    EXPECT_LT(printer.model.ReceivedCount(), kBig);   // the queued rest was dropped

    // Again, and close while the sender is stuck behind the paused printer.
    WaitQuiet(printer.model);
    // Starts the count afresh, so bytes from the first round do not add to the second comparison
    // with kBig.
    printer.model.ClearReceived();
    printer.pty.SetPaused(true);
    ASSERT_TRUE(Send(data));
    // The printer is still paused here, so closing must not depend on the output draining.
    EXPECT_EQ(QVLNK_Close(), 1);
    printer.pty.SetPaused(false);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
    // What the pty already held still arrives; the queued rest does not.
    WaitQuiet(printer.model);
    EXPECT_LT(printer.model.ReceivedCount(), kBig);

    // The port is usable again at once.
    ASSERT_EQ(QVLNK_Open(&s), 1);
    // Drops late bytes of the big write, which would break the exact comparison below.
    printer.model.ClearReceived();
    ASSERT_TRUE(Send(kPrinterId));
    Response r = ReadOne();
    EXPECT_EQ(r.kind, RESPONSE_BYTE);
    ASSERT_TRUE(printer.model.WaitReceived(kPrinterId.size(), 2000));
    EXPECT_EQ(printer.model.Received(), kPrinterId);
    QVLNK_Close();
}

TEST(SerialE2EPorts, SilentPrinterTimesOutAfterTheDefaultTwoSeconds) {
    SimPrinter printer;
    qvtest::DeviceMap map;
    map.Add("COM1", printer.pty.Path());
    COMM_SETTING s = SerialSetting(0, 1);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    // Also shows that a shorter time-out set on an earlier connection does not carry over.
    EXPECT_EQ(g_QVComm->nResponseTimeout, 2);
    uint64_t start = qvplatform::SteadyMillis();
    int32_t len = -1;
    uint8_t buf[8];
    EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &len), RESPONSE_NONE);
    EXPECT_EQ(len, 0);
    // Bounded below only: the wait is the rule, not a speed claim.
    EXPECT_GE(qvplatform::SteadyMillis() - start, 2000u);
    QVLNK_Close();
}

TEST(SerialE2EPorts, ReadWithoutConnectionLeavesOutputsAlone) {
    ASSERT_EQ(g_QVComm, nullptr);
    uint8_t buf[4] = {9, 9, 9, 9};
    // Marker values: a time-out sets the length to 0, whereas a read without a connection must
    // leave both the 77 and the nines.
    int32_t len = 77;
    EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &len), 0);
    EXPECT_EQ(len, 77);
    EXPECT_EQ(buf[0], 9);
}

TEST(SerialE2EPorts, Com3ReachesItsOwnPrinter) {
    qvsim::PrinterProfile p1, p3;
    p1.printerId = 0x21;
    p3.printerId = 0x23;
    SimPrinter one(p1), three(p3);
    qvtest::DeviceMap map;
    map.Add("COM1", one.pty.Path());
    map.Add("COM3", three.pty.Path());
    // Port index 2 is COM3. The two IDs differ, so the answer tells which printer was reached.
    COMM_SETTING s = SerialSetting(2, 1);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    ASSERT_TRUE(Send(kPrinterId));
    Response r = ReadOne();
    EXPECT_EQ(r.bytes, Bytes{0x23});
    EXPECT_EQ(one.model.ReceivedCount(), 0u);
    QVLNK_Close();
}

TEST(SerialE2EPorts, UnmappedPortDoesNotOpen) {
    qvtest::DeviceMap map;
    COMM_SETTING s = SerialSetting(4, 1);
    EXPECT_EQ(QVLNK_Open(&s), 0);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
    QVLNK_Close();
}

TEST(SerialE2EPorts, SpoolerCaptureIsSkippedAndVnxcmTargetMarksUsb) {
    SimPrinter printer;
    qvtest::DeviceMap map;
    // A target under the spooler's pipe first, then the device itself,
    // reached through a link whose name carries VNXCM in upper case.
    std::filesystem::path link = map.Dir() / "VNXCM0";
    std::filesystem::create_symlink(printer.pty.Path(), link);
    map.Add("COM1", "\\Device\\NamedPipe\\Spooler\\COM1");
    // A second entry for the same name adds a further target, tried after the spooler's.
    map.Add("COM1", link.string());
    COMM_SETTING s = SerialSetting(0, 1);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    // The link leads to an ordinary pty, so the mark can come only from the name of the target.
    EXPECT_EQ(g_QVComm->bQVCOMUSB, 1);
    ASSERT_TRUE(Send(kPrinterId));
    EXPECT_EQ(ReadOne().bytes, Bytes{0x20});
    QVLNK_Close();

    // Maps COM1 to the link alone, without the spooler entry. The link lies in the first map's
    // folder, so that map must stay alive until the end.
    qvtest::DeviceMap direct;
    direct.Add("COM1", link.string());
    ASSERT_EQ(QVLNK_Open(&s), 1);
    EXPECT_EQ(g_QVComm->bQVCOMUSB, 1);
    ASSERT_TRUE(Send(kPrinterId));
    EXPECT_EQ(ReadOne().bytes, Bytes{0x20});
    QVLNK_Close();
}

}  // namespace

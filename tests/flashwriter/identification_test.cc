/*
 * Checks how the writer identifies a printer, in three steps that need ever more machinery. Plain
 * tables drive the comparison functions, then a scripted transport feeds exact reply bytes to the
 * query functions, and last a simulated printer on a pty goes through whole identifications. In
 * the two later groups a fixture opens a TQVComm, the test sets up replies or faults, and
 * ReadPrinterInfo leaves its findings in that object's fields, where they are compared. Scripted
 * responders are kept per interface kind, outside the transport object, while simulator tests also
 * look at the command counts and the mode the printer ends in.
 */
#include "flashwriter/identification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "comm/qvcomm.h"
#include "e2e/serial_sim_fixture.h"
#include "flashwriter/result_codes.h"
#include "flashwriter/scripted_transport.h"
#include "memory_mode.h"
#include "platform/clock.h"
#include "support/debug.h"
#include "support/message_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Operators 2 and 3 compare the bytes as unsigned (0x80 is above 0x7F), while 6 and 7 take them as
// signed: 0xFE is -2, so 0x01 is above it under 6, and 0x80, now -128, is below 0x7F. Operator 4
// wants every bit of r set in v, 5 wants none of them set. From 8 on there is no operator and the
// condition fails, even for equal values.
TEST(Info03, OperatorsAndItemCodes) {
    const struct {
        uint8_t op, v, r;
        bool holds;
    } ops[] = {
        {0, 5, 5, true},      {0, 5, 6, false},     {1, 5, 6, true},      {1, 5, 5, false},
        {2, 0x80, 0x7F, true}, {2, 1, 2, false},    {3, 41, 40, false},   {3, 40, 40, true},
        {4, 0x07, 0x05, true}, {4, 0x04, 0x05, false}, {5, 0x0A, 0x05, true}, {5, 0x0B, 0x05, false},
        {6, 0x01, 0xFE, true}, {6, 0x80, 0x7F, false}, {7, 0xFE, 0x01, true}, {7, 0x7F, 0x80, false},
        {8, 0, 0, false},     {9, 1, 1, false},     {255, 0, 0, false},
    };
    // The casts make a failure print numbers; a uint8_t would be streamed as a character.
    for (const auto& c : ops)
        EXPECT_EQ(Info03Holds(c.op, c.v, c.r), c.holds) << int(c.op) << " " << int(c.v) << " " << int(c.r);

    // Both ends of each item range are listed, since an off-by-one shows only there: 1 to 9 give
    // 305, but their neighbours 0 and 10 have codes of their own. From 50 up the general code 300
    // is given.
    const struct {
        uint8_t item;
        int32_t code;
    } items[] = {{0, 301},  {1, 305},  {9, 305},  {10, 302}, {11, 306}, {19, 306}, {20, 303}, {21, 304},
                 {22, 307}, {29, 307}, {30, 308}, {39, 308}, {40, 309}, {49, 309}, {50, 300}, {255, 300}};
    for (const auto& c : items) EXPECT_EQ(Info03FailureCode(c.item), c.code) << int(c.item);
}

// The number decides first, and the text after it counts only between equal numbers. Major and
// minor become one integer, major * 100 + minor, so "2.1" and "2.01" are both 201 while "2.10" is
// 210. A version without digits counts as 0: it equals "0.0" and is older than "1.00".
TEST(VersionCompare, Table) {
    const struct {
        const char* printer;
        const char* file;
        int32_t code;
    } cases[] = {
        {"2.01 ABC", "2.10 ABC", 501}, {"2.01 ABC", "2.01 XYZ", 503}, {"3.00", "2.99", 500},
        {"2.01 ABC", "2.01 ABC", 502}, {"2.1 ABC", "2.01 ABC", 502},  // same number, different text
        {"", "1.00", 501},            {"x.y", "0.0", 502},            {"1.00 A", "1.00", 503},
    };
    for (const auto& c : cases) EXPECT_EQ(VersionStringCmp(c.printer, c.file), c.code) << c.printer << " / " << c.file;

    TDebug debug;
    debug.SetLevel(20);
    MessageCapture messages;
    VersionStringCmp("2.01 ABC", "2.10 ABC", &debug);
    std::string text = MessageCapture::Text();
    EXPECT_NE(text.find("  Printer  N        201\n"), std::string::npos);
    EXPECT_NE(text.find("  File     N        210\n"), std::string::npos);
    EXPECT_NE(text.find("  File     C        ABC\n"), std::string::npos);
    EXPECT_NE(text.find("  FIRMWARE_NEWER\n"), std::string::npos);
}

// Against a scripted printer on a recording transport.
struct ScriptedFixture : ::testing::Test {
    // Declared before comm, so the scripted factories are in place before Open asks for a
    // transport and outlive comm, as members are destroyed in reverse order.
    ScriptedFactoryScope transports;
    TQVComm comm;
    TDebug debug;
    ScriptedFixture() {
        comm.pDebug = &debug;
        comm.Setting.IF = IF_COM;
        // EXPECT and not ASSERT: a fatal assertion returns a value from the function, which a
        // constructor cannot do.
        EXPECT_EQ(comm.Open(), 1);
    }
    // Replaces the responder of that kind only. It also takes effect on a transport that is
    // already open, which the tests rely on, as the fixture opens the port before they begin.
    void Respond(TScriptedTransport::Responder r, int32_t kind = IF_COM) {
        TScriptedTransport::Responders()[kind] = std::move(r);
    }
};

TEST_F(ScriptedFixture, CheckInfo03) {
    // Item codes and the values the printer reports for them; an item not in this map gets no
    // reply at all.
    std::map<uint8_t, uint8_t> values{{20, 41}, {5, 0x01}, {7, 3}};
    Respond([&](TScriptedTransport& t, const Bytes& cmd) {
        if (cmd.size() == 5 && cmd[3] == 0xA2 && values.count(cmd[4])) t.Queue({'1', values[cmd[4]], 0x00});
    });
    // Conditions are triples of item, operator and reference, and the last argument counts
    // triples, not bytes. Item 5 is 1, which is above 0xFE as a signed byte, so the first holds;
    // item 20 is 41 and operator 3 allows at most 40, so the result is the code of item 20, 303.
    const uint8_t failing[] = {5, 6, 0xFE, 20, 3, 40};
    EXPECT_EQ(CheckInfo03(comm, failing, 2), 303);
    // Item 7 is exactly 3, so this also fixes that operator 2 accepts equality.
    const uint8_t holding[] = {5, 6, 0xFE, 7, 2, 3};
    EXPECT_EQ(CheckInfo03(comm, holding, 2), 0);
    // The invalid operator is reported as a failure of its item: 7 lies in 1 to 9, hence 305.
    const uint8_t badOperator[] = {7, 9, 3};
    EXPECT_EQ(CheckInfo03(comm, badOperator, 1), 305);
    EXPECT_EQ(CheckInfo03(comm, nullptr, 0), 0);
    // Item 33 would give 308 if its condition failed; a missing reply gives 300 instead.
    const uint8_t unknownItem[] = {33, 0, 0};
    EXPECT_EQ(CheckInfo03(comm, unknownItem, 1), 300);   // not answered
}

TEST_F(ScriptedFixture, CheckMemoryPrinterID) {
    // Captured by reference, so each assignment below changes the next answer; an empty vector
    // stands for silence.
    Bytes idReply, extReply;
    Respond([&](TScriptedTransport& t, const Bytes& cmd) {
        if (cmd == Bytes{0x1D, 0x49, 0x01}) t.Queue(idReply);
        if (cmd == Bytes{0x1D, 0x49, 0x24}) t.Queue(extReply);
    });
    idReply = {'1', 0x20, 0x00};
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x20, 0), 1);
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x21, 0), -1);
    // With ID 1 the extended ID decides. It comes as decimal digits between the leading '1' and
    // the 00, here "42".
    idReply = {'1', 0x01, 0x00};
    extReply = {'1', '4', '2', 0x00};
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x01, 42), 1);
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x01, 43), -1);
    extReply = {'1', '1', '2', '3', '4', '5', '6', 0x00};   // 8 bytes: too long
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x01, 123456), -1);
    // The byte equals the wanted ID but lacks the leading '1' and the closing 00, so it gives 0,
    // neither a match nor a mismatch.
    idReply = {0x20};
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x20, 0), 0);
    // Silence is told apart from another printer: no reply is no mismatch.
    idReply = {};
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x20, 0), kMemoryIdNoReply);
    idReply = {'1', 0x01, 0x00};
    extReply = {};
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x01, 42), kMemoryIdNoReply);
    idReply = {'1', 0x20, 0x01, 0x00};   // a reply of another form
    EXPECT_EQ(CheckMemoryPrinterID(comm, 0x20, 0), -1);
}

// The zero-feeding recovery: a printer that is silent at first and then
// answers every query with an automatic status never counts as answering.
size_t ZeroBlocksSent(int32_t kind) {
    size_t blocks = 0;
    // The recorded calls add up over the whole test, so a caller compares running totals, not the
    // blocks of the last identification.
    for (const TransportCall& c : TRecordingTransport::Calls(kind, "Write"))
        if (c.arg == kZeroFeedBlock) ++blocks;
    return blocks;
}

TScriptedTransport::Responder SilentThenStatus() {
    // Shared, because copies of the responder must go on with one count. The first ID query finds
    // 0 and stays unanswered; later ones get the status.
    auto queries = std::make_shared<int>(0);
    return [queries](TScriptedTransport& t, const Bytes& cmd) {
        if (cmd == Bytes{0x1D, 0x49, 0x01} && (*queries)++ > 0) t.Queue({0x14, 0x00, 0x00, 0x0F});
    };
}

TEST_F(ScriptedFixture, ZeroFeedingBudgets) {
    Respond(SilentThenStatus());
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 0);
    // Two blocks for 4096 bytes makes 2048 bytes a block, and 32 of them make the 0x10000 used
    // below.
    EXPECT_EQ(ZeroBlocksSent(IF_COM), 2u);   // 4096 bytes on a serial port

    comm.Close();
    comm.Setting.IF = IF_USBPRN;
    ASSERT_EQ(comm.Open(), 1);
    Respond(SilentThenStatus(), IF_USBPRN);
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 0);
    EXPECT_EQ(ZeroBlocksSent(IF_USBPRN), 32u);   // 0x10000 bytes elsewhere

    // After writing (normal mode expected) no zeros are fed at all.
    Respond(nullptr);
    EXPECT_EQ(ReadPrinterInfo(comm, 0, 0), 0);
    // Still the total of the previous run, so this call added no block.
    EXPECT_EQ(ZeroBlocksSent(IF_USBPRN), 32u);
}

TEST_F(ScriptedFixture, UsbProductNameChoosesLowSpeedOrPreModeIn) {
    comm.Close();
    comm.Setting.IF = IF_USB;
    ASSERT_EQ(comm.Open(), 1);
    TScriptedTransport& usb = *TScriptedTransport::At(IF_USB);
    std::string product;
    // Reads product when the information is asked for, so one opened transport can show both
    // names.
    usb.fillInfo = [&](void* p) { static_cast<USB_IF_INFO*>(p)->szUSBProductName = product; };
    Respond([](TScriptedTransport& t, const Bytes& cmd) {
        if (cmd == Bytes{0x1D, 0x49, 0x01}) t.Queue({'1', 0x20, 0x00});   // already in memory mode
        if (cmd.size() == 5 && cmd[4] == 0x0A) t.Queue({'1', 0x50, 0x00});
        if (cmd.size() == 5 && cmd[4] == 0x28) t.Queue({'1', 0x00});
        if (cmd.size() == 5 && cmd[4] == 0x2A) t.Queue({'1', 'W', 0x00});
    }, IF_USB);

    product = "QV WL-N11 board";
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    EXPECT_EQ(comm.fLowSpeed, 1);
    EXPECT_EQ(comm.fPreModeIn, 0);
    EXPECT_EQ(comm.USBInfo.szUSBProductName, product);
    EXPECT_EQ(comm.nHsBootCheck, 0);

    // The first run left this at 1; cleared, it shows that the second name does not set it.
    comm.fLowSpeed = 0;
    product = "QV WL-N12 board";
    // Without this the buffer would still begin with the first run's bytes and the comparison
    // below would look at those.
    usb.written.clear();
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    EXPECT_EQ(comm.fLowSpeed, 0);
    EXPECT_EQ(comm.fPreModeIn, 1);
    const Bytes preModeIn{0x1C, 0x7C, 0x4D, 0xF3, 'M', 'O', 'D', 'E', 'I', 'N'};
    // The sequence is 4 + 6 = 10 bytes long and must be the very first thing sent, ahead of the ID
    // query.
    EXPECT_EQ(Bytes(usb.written.begin(), usb.written.begin() + 10), preModeIn);
}

// Against the simulated printer on a pty mapped as COM1.
struct SimFixture : ::testing::Test {
    qvtest::DeviceMap map;
    // Built in Start, because each test first fills in the profile.
    std::unique_ptr<qvtest::SimPrinter> sim;
    TQVComm comm;
    TDebug debug;

    void Start(qvsim::PrinterProfile profile = qvsim::PrinterProfile()) {
        sim = std::make_unique<qvtest::SimPrinter>(std::move(profile));
        map.Add("COM1", sim->pty.Path());
        comm.pDebug = &debug;
        comm.Setting.IF = IF_COM;
        // Ports count from 0, so this is the COM1 mapped above; the mapping must exist before
        // Open.
        comm.Setting.ComPort = 0;
        comm.Setting.FlowControl = 1;
        comm.SetDefaultTimeouts();
        ASSERT_EQ(comm.Open(), 1);
    }
    // Closes the port while the simulator and debug still exist; members are destroyed only after
    // this body.
    ~SimFixture() override { comm.Close(); }
    size_t Count(const char* command) { return sim->model.CommandCount(command); }
};

TEST_F(SimFixture, NormalPrinterPassesThroughMemoryModeAndStaysThere) {
    qvsim::PrinterProfile p;
    p.printerId = 0x20;
    p.versionId = 0x41;   // a byte that reads as itself (0x10 would open an automatic status)
    p.mainVersion = "2.01 ABC";
    p.printerName = "QV-T88";
    p.bootVersionId = 100;
    p.bootVersion = "1.05";
    p.extra["hs_block_size"] = "16";
    Start(p);
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    EXPECT_EQ(comm.bNormalPrinterID, 0x20);
    EXPECT_EQ(comm.bMemoryPrinterID, 0x20);
    EXPECT_EQ(comm.szMainVersion, "2.01 ABC");
    EXPECT_EQ(comm.szPrinterName, "QV-T88");
    EXPECT_EQ(comm.szSerialNumber, "SIM0000001");
    EXPECT_EQ(comm.szLanguage, "ENGLISH");
    EXPECT_EQ(comm.bPrinterTypeID, 0x02);
    EXPECT_EQ(comm.bMainVersionID, 0x41);
    EXPECT_EQ(comm.bBootVersionID, 100);
    EXPECT_EQ(comm.szBootVersion, "1.05");
    EXPECT_EQ(comm.FIsVer10, 1);
    // The printer gives the block size in KiB: 16 becomes 16384 bytes.
    EXPECT_EQ(comm.FnBlockSize, 16 * 1024);
    EXPECT_EQ(comm.nHsBootCheck, 1);
    EXPECT_EQ(Count("mode-in"), 1u);
    EXPECT_EQ(sim->model.Mode(), qvsim::kModeMemory);
}

// A cancel that comes while the printer's answer to the mode-in is on its
// way: the identification fails, and the printer is taken out of memory-
// writing mode again instead of being left waiting there for records.
TEST_F(SimFixture, ACancelAfterTheModeInTakesThePrinterOutAgain) {
    Start();
    std::string error;
    // Holds the answer back for 1500 ms, which leaves the thread below ample time to cancel
    // between the command's arrival and its reply.
    ASSERT_TRUE(sim->model.Faults().AddText("delay 1C7C4DA0 1500", &error)) << error;
    std::atomic<int32_t> cancel{0};
    comm.pCancel = &cancel;
    std::thread canceller([&] {
        // The limit lets the thread end, and join return, even if no mode-in ever arrives.
        const uint64_t until = qvplatform::SteadyMillis() + 10000;
        while (Count("mode-in") == 0 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(1);
        cancel = 1;
    });
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 0);
    // Joined before the next ASSERT, which may leave the test: destroying a thread that is still
    // joinable ends the whole program.
    canceller.join();
    ASSERT_EQ(Count("mode-in"), 1u);
    // The simulator may handle the mode-out only after ReadPrinterInfo has returned, so the count
    // is waited for.
    const uint64_t until = qvplatform::SteadyMillis() + 5000;
    while (Count("mode-out") == 0 && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(5);
    EXPECT_EQ(Count("mode-out"), 1u);
    EXPECT_NE(sim->model.Mode(), qvsim::kModeMemory);
    // cancel is local to this test, while the fixture closes comm later; the pointer must not
    // outlive it.
    comm.pCancel = nullptr;
}

TEST_F(SimFixture, PrinterFoundInMemoryMode) {
    qvsim::PrinterProfile p;
    p.memoryPrinterId = 20;
    p.extra["start_mode"] = "memory";
    Start(p);
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    EXPECT_EQ(comm.bMemoryPrinterID, 20);
    EXPECT_EQ(comm.bNormalPrinterID, 0);
    // No mode-in was needed, and the normal-mode ID and the printer name were never read, so they
    // keep their empty values.
    EXPECT_EQ(Count("mode-in"), 0u);
    EXPECT_EQ(Count("printer-name"), 0u);
    EXPECT_TRUE(comm.szPrinterName.empty());
}

TEST_F(SimFixture, AutomaticStatusesBeforeTheId) {
    Start();
    std::string error;
    ASSERT_TRUE(sim->model.Faults().AddText("status-before 1D4901 2 x1", &error)) << error;
    EXPECT_EQ(ReadPrinterInfoQuick(comm), 1);
    EXPECT_EQ(comm.bNormalPrinterID, 0x20);
    EXPECT_EQ(comm.szMainVersion, "1.00 ESC");
}

TEST_F(SimFixture, ExtendedIds) {
    qvsim::PrinterProfile p;
    p.printerId = 1;
    p.extendedId = 123;
    p.memoryPrinterId = 1;
    p.memoryExtendedId = 77;
    Start(p);
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    EXPECT_EQ(comm.nNormalPrinterID36, 123);
    EXPECT_EQ(comm.nMemoryPrinterID36, 77);

    // "=$123456" and 00 is 9 bytes: not an extended ID.
    sim->model.Profile().extendedId = 123456;
    // The first identification left the printer in memory-writing mode, where the normal ID could
    // not be read.
    sim->model.SetMode(qvsim::kModeNormal);
    EXPECT_EQ(ReadPrinterInfoQuick(comm), 1);
    EXPECT_EQ(comm.bNormalPrinterID, 1);
    // The 123 found earlier is gone: a new identification resets the field instead of keeping an
    // old value.
    EXPECT_EQ(comm.nNormalPrinterID36, 0);
}

TEST_F(SimFixture, MissingRepliesLeaveTheirDefaults) {
    qvsim::PrinterProfile p;
    p.bootVersionId = 99;
    Start(p);
    std::string error;
    ASSERT_TRUE(sim->model.Faults().AddText("silent 1D4902", &error)) << error;
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    // The type ID is optional: without a reply it stays 255 and the identification still succeeds.
    EXPECT_EQ(comm.bPrinterTypeID, 255);
    EXPECT_EQ(comm.bBootVersionID, 99);
    EXPECT_TRUE(comm.szBootVersion.empty());
    // With boot version ID 99 the text is not even asked for; the tests with 100 do read it.
    EXPECT_EQ(Count("boot-version-text"), 0u);
}

TEST_F(SimFixture, StuckPrinterRecoversWithZeros) {
    qvsim::PrinterProfile p;
    // Chosen between one and two blocks: 2048 zeros are too few, while the 4096 of the serial
    // budget are enough.
    p.extra["stuck_zeros"] = "3000";
    Start(p);
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    EXPECT_EQ(comm.bNormalPrinterID, 0x20);
    EXPECT_EQ(comm.bMemoryPrinterID, 0x20);
}

TEST_F(SimFixture, HighSpeedErrorsAreReported) {
    qvsim::PrinterProfile p;
    p.extra["hs_block_size"] = "3";
    Start(p);
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), RC_HS_BLOCK_SIZE);
    sim->model.Profile().extra["hs_version"] = "hex:31 32 33 00";
    // The block size is still the refused 3, so this also shows that the protocol version is
    // checked first.
    EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), RC_HS_PROTOCOL_VERSION);
}

TEST_F(SimFixture, AfterWritingTheBootIsReadAndThePrinterLeftInNormalMode) {
    qvsim::PrinterProfile p;
    p.extra["restart_ms"] = "300";
    Start(p);
    // With 0 as the second argument the printer is taken out of memory-writing mode again once the
    // boot has been read; with 1 it stays there.
    EXPECT_EQ(ReadPrinterInfo(comm, 0, 1), 1);
    EXPECT_EQ(comm.bBootVersionID, 100);
    EXPECT_EQ(comm.szBootVersion, "1.00");
    EXPECT_EQ(Count("mode-out"), 1u);
    EXPECT_EQ(sim->model.Mode(), qvsim::kModeNormal);
}

TEST_F(SimFixture, Listing) {
    Start();
    ASSERT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    // Started after the identification, so that the text holds the listing alone. In it the
    // printer IDs are hexadecimal, the boot version ID is decimal, and an extended ID that was not
    // found shows as "-".
    MessageCapture messages;
    debug.SetLevel(10);
    ListPrinterInfo(comm, 1);
    std::string text = MessageCapture::Text();
    EXPECT_NE(text.find("\n[Before Printer Information]\n  PrinterName       QV-SIM\n"
                        "  NormalPrinterID   20 h\n  NormalPrinterID36 -\n  MemoryPrinterID   20 h\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n[Before Printer Version]\n  MainVersion       1.00 ESC\n"), std::string::npos);
    EXPECT_NE(text.find("  BootVersionID     100\n"), std::string::npos);
}

}  // namespace

// Full firmware updates against the simulated printer, over the pty and over
// TCP, in block mode and record by record: the engine must leave the
// printer's flash holding every byte of the set and the printer reporting
// the set's versions.
#include <gtest/gtest.h>

#include <string>

#include "comm/qvcomm.h"
#include "e2e/update_fixture.h"
#include "flashwriter/file_writer.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/identification.h"
#include "support/debug.h"
#include "support/message_capture.h"

namespace {

using namespace qvupdate;

struct Mode {
    const char* name;
    std::vector<std::string> extra;   // options beyond the port
    bool blocks;                      // high-speed blocks expected
};

class SerialUpdate : public ::testing::TestWithParam<Mode> {};

TEST_P(SerialUpdate, WritesRewriteBootAndMain) {
    const Mode& mode = GetParam();
    UpdateSet set;
    TempFolder dir;
    std::string r = dir.Write("rewrite.mot", set.rewrite.text);
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    qvtest::DeviceMap map;
    qvtest::SimPrinter sim(OldPrinter());
    map.Add("COM1", sim.pty.Path());
    MessageCapture messages;
    std::vector<std::string> args{"-c1"};
    args.insert(args.end(), mode.extra.begin(), mode.extra.end());
    args.insert(args.end(), {r, b, m});

    EXPECT_EQ(RunBurnix(args), 0) << MessageCapture::Text();

    ExpectFlashHolds(sim.model, set.rewrite);
    ExpectFlashHolds(sim.model, set.boot);
    ExpectFlashHolds(sim.model, set.main);
    const std::string t = MessageCapture::Text();
    EXPECT_NE(t.find("  Skip Files        NoSkip (write Main and Boot)\n"), std::string::npos);
    EXPECT_NE(t.find("  MainVersion       3.10 ESC/POS\n  MainVersionID     66\n  BootVersion       2.00\n"),
              std::string::npos);
    qvsim::FlashCounts flash = qvsim::ReadFlashCounts(sim.model);
    EXPECT_EQ(flash.transfersEnded, 3u);
    if (mode.blocks) {
        EXPECT_GT(flash.blocksWritten, 0u);
        EXPECT_EQ(flash.recordsWritten, 0u);
    } else {
        EXPECT_EQ(flash.blocksWritten, 0u);
        EXPECT_GT(flash.recordsWritten, 0u);
    }
    EXPECT_EQ(sim.model.Mode(), qvsim::kModeNormal);
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialUpdate,
                         ::testing::Values(Mode{"Blocks", {}, true}, Mode{"Records", {"-h0"}, false},
                                           Mode{"BlocksWithoutNegotiation", {"-n0"}, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Parity over a line that cannot carry it (a pty): the update runs, the
// re-opens after each restart included, and the log says the format of
// the line is the device's own.
TEST(SerialUpdateWithParity, EveryOpenUsesTheLineAndSaysSo) {
    for (const char* parity : {"-pe", "-po"}) {
        SCOPED_TRACE(parity);
        UpdateSet set;
        TempFolder dir;
        std::string b = dir.Write("boot.mot", set.boot.text);
        std::string m = dir.Write("main.mot", set.main.text);
        qvtest::DeviceMap map;
        qvtest::SimPrinter sim(OldPrinter());
        map.Add("COM1", sim.pty.Path());
        MessageCapture messages;
        EXPECT_EQ(RunBurnix({"-c1", parity, b, m}), 0) << MessageCapture::Text();
        ExpectFlashHolds(sim.model, set.boot);
        ExpectFlashHolds(sim.model, set.main);
        const std::string t = MessageCapture::Text();
        const std::string note = ": COM1 (" + sim.pty.Path() + ") does not keep the parity or data bits asked for";
        size_t notes = 0;
        for (size_t at = t.find(note); at != std::string::npos; at = t.find(note, at + 1)) ++notes;
        EXPECT_GE(notes, 2u) << t;   // the first open and the re-open after the restart
    }
}

// An end record at the address right after the last data byte: in blocks
// it is still its own empty 'Z' entry, so the transfer ends soundly in both
// modes and the flash holds every byte.
TEST(SerialUpdateEndRecord, FollowingTheLastDataByteEndsTheTransferInBothModes) {
    for (const char* speed : {"-h1", "-h0"}) {
        SCOPED_TRACE(speed);
        const uint32_t address = 0x200000;
        fwmake::Mot m;
        m.Title(kId, "FW-M");
        m.Info(fwmake::Info06Data('M', 0x42, "3.10 ESC/POS", "QV-SIM"));
        Bytes all;
        for (uint32_t off = 0; off < 5000; off += 250) {
            Bytes d = fwmake::Pattern(250, static_cast<uint8_t>(off / 250 + 3));
            m.Rec(address + off, d);
            all.insert(all.end(), d.begin(), d.end());
        }
        Bytes identity = fwmake::Info06Data('M', 0x42, "3.10 ESC/POS", "QV-SIM");
        m.Rec(address + static_cast<uint32_t>(all.size()), identity);
        all.insert(all.end(), identity.begin(), identity.end());
        m.End(address + static_cast<uint32_t>(all.size()));
        FirmwareImage img{m.text, {{address, all}}};
        TempFolder dir;
        std::string path = dir.Write("main.mot", img.text);
        qvtest::DeviceMap map;
        qvtest::SimPrinter sim(OldPrinter());
        map.Add("COM1", sim.pty.Path());
        MessageCapture messages;
        const int32_t r = RunBurnix({"-c1", speed, path});
        // Main firmware alone: its boot version is not compared (4).
        EXPECT_EQ(r, 4) << MessageCapture::Text();
        ExpectFlashHolds(sim.model, img);
        qvsim::FlashCounts flash = qvsim::ReadFlashCounts(sim.model);
        EXPECT_EQ(flash.transfersEnded, 1u);
        EXPECT_EQ(flash.blocksWritten > 0, std::string(speed) == "-h1");
    }
}

class NetUpdate : public ::testing::TestWithParam<Mode> {};

TEST_P(NetUpdate, WritesRewriteBootAndMain) {
    const Mode& mode = GetParam();
    UpdateSet set;
    TempFolder dir;
    std::string r = dir.Write("rewrite.mot", set.rewrite.text);
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    const std::string address = UpdateAddress(mode.blocks ? 10 : 11);
    NetUpdatePrinter sim(address);
    ASSERT_TRUE(sim.started);
    MessageCapture messages;
    std::vector<std::string> args{"-e" + address};
    args.insert(args.end(), mode.extra.begin(), mode.extra.end());
    args.insert(args.end(), {r, b, m});

    EXPECT_EQ(RunBurnix(args), 0) << MessageCapture::Text();

    ExpectFlashHolds(sim.model, set.rewrite);
    ExpectFlashHolds(sim.model, set.boot);
    ExpectFlashHolds(sim.model, set.main);
    qvsim::FlashCounts flash = qvsim::ReadFlashCounts(sim.model);
    EXPECT_EQ(flash.transfersEnded, 3u);
    EXPECT_EQ(flash.blocksWritten > 0, mode.blocks);
    EXPECT_EQ(flash.recordsWritten > 0, !mode.blocks);
}

INSTANTIATE_TEST_SUITE_P(Modes, NetUpdate,
                         ::testing::Values(Mode{"Blocks", {}, true}, Mode{"Records", {"-h0"}, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The asynchronous serial line (sender and receiver threads) carries the
// same transfer: the writer driven directly on a manager with Synchro 0.
TEST(AsyncSerialUpdate, WriterCarriesBlocksAndRecords) {
    for (int lowSpeed : {0, 1}) {
        SCOPED_TRACE(lowSpeed ? "records" : "blocks");
        FirmwareImage img = MakeImage('M', 0x42, "3.10 ESC/POS", 0x200000, 12000, 250, 7);
        TempFolder dir;
        std::string path = dir.Write("main.mot", img.text);
        qvtest::DeviceMap map;
        qvtest::SimPrinter sim(OldPrinter());
        map.Add("COM1", sim.pty.Path());
        TDebug debug;
        TQVComm comm;
        comm.pDebug = &debug;
        comm.Setting = qvtest::SerialSetting(0, 0);
        comm.nSavedBaudRate = comm.Setting.BaudRate;
        comm.fNegotiation = 1;
        comm.fLowSpeed = lowSpeed;
        comm.SetDefaultTimeouts();
        ASSERT_EQ(comm.Open(), 1);
        ASSERT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
        TFirmwareFile file(&debug);
        ASSERT_EQ(file.Load(path), 0);
        file.nFileIndex = 0;
        EXPECT_EQ(WriteFirmwareFile(comm, file), 0);
        comm.Close();
        ExpectFlashHolds(sim.model, img);
        std::string version;
        sim.model.EditProfile([&](qvsim::PrinterProfile& p) { version = p.mainVersion; });
        EXPECT_EQ(version, "3.10 ESC/POS");
    }
}

}  // namespace

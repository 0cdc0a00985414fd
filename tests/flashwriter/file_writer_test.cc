// WriteFirmwareFile against the simulated printer on a pty: every status the
// printer may answer to a block header, block data or a record, the
// resynchronisations that recover and the second refusals that end the
// transfer; raw logo and settings data; backup files.
#include <gtest/gtest.h>

#include <algorithm>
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

// One printer on a pty, identified in memory-writing mode, and a file to
// write; `fault` a rule of the simulator's fault grammar.
struct WriterRig {
    explicit WriterRig(const std::string& fault, int32_t lowSpeed = 0, qvsim::PrinterProfile p = OldPrinter())
        : sim(p), file(&debug) {
        std::string error;
        EXPECT_TRUE(sim.model.AddFaults(fault, &error)) << error;
        map.Add("COM1", sim.pty.Path());
        debug.SetLevel(30);
        comm.pDebug = &debug;
        comm.Setting = qvtest::SerialSetting(0, 1);
        comm.nSavedBaudRate = comm.Setting.BaudRate;
        comm.fNegotiation = 0;
        comm.fLowSpeed = lowSpeed;
        comm.SetDefaultTimeouts();
    }
    ~WriterRig() { comm.Close(); }
    // Identifies the printer (memory-writing mode) unless fNormal, loads the file.
    int32_t Write(const std::string& name, const std::string& content, bool identify = true) {
        if (comm.Open() != 1) return -100;
        if (identify && ReadPrinterInfo(comm, 1, 1) != 1) return -101;
        if (file.Load(dir.Write(name, content)) != 0) return -102;
        file.nFileIndex = 0;
        return WriteFirmwareFile(comm, file);
    }
    qvtest::DeviceMap map;
    qvtest::SimPrinter sim;
    TempFolder dir;
    TDebug debug;
    TQVComm comm;
    TFirmwareFile file;
};

// Three 4 KiB blocks and the last header, or 40 records and the end record.
FirmwareImage SmallImage() { return MakeImage('M', 0x42, "3.10 ESC/POS", 0x200000, 10000, 250, 3); }

struct StatusCase {
    const char* rule;
    int32_t code;
};

// One printer takes every case in turn: a refused transfer leaves it in
// memory-writing mode, a completed one restarted; the writer copes with both.
void RunStatusTable(const StatusCase* cases, size_t n, int32_t lowSpeed) {
    FirmwareImage img = SmallImage();
    WriterRig rig("", lowSpeed);
    ASSERT_EQ(rig.comm.Open(), 1);
    ASSERT_EQ(ReadPrinterInfo(rig.comm, 1, 1), 1);
    ASSERT_EQ(rig.file.Load(rig.dir.Write("main.mot", img.text)), 0);
    for (size_t i = 0; i < n; ++i) {
        const StatusCase& c = cases[i];
        SCOPED_TRACE(c.rule);
        qvsim::SetFlashStatusRules(rig.sim.model, c.rule);
        uint32_t ended = qvsim::ReadFlashCounts(rig.sim.model).transfersEnded;
        EXPECT_EQ(WriteFirmwareFile(rig.comm, rig.file), c.code);
        EXPECT_EQ(qvsim::ReadFlashCounts(rig.sim.model).transfersEnded - ended, c.code == 0 ? 1u : 0u);
        if (c.code == 0) ExpectFlashHolds(rig.sim.model, img);
    }
    qvsim::FlashCounts flash = qvsim::ReadFlashCounts(rig.sim.model);
    EXPECT_EQ(lowSpeed ? flash.blocksWritten : flash.recordsWritten, 0u);
}

TEST(BlockTransfer, StatusPaths) {
    const StatusCase cases[] = {
        {"", 0},
        {"header@0=01", 0},         // refused once, resynchronised, then written
        {"header@1=00", 0},
        {"header@0=01x2", 403},     // the same header refused twice
        {"header@2=00x2", 401},
        {"data@0=21", 0},           // block completed with zeros, then sent again
        {"data@1=00", 0},
        {"data@0=21x2", 407},
        {"data@0=00x2", 401},
        {"header@0=02", 404}, {"header@0=04", 405}, {"header@0=08", 406}, {"header@0=21", 407},
        {"header@0=22", 408}, {"header@0=24", 409}, {"header@0=7F", 410}, {"header@0=81", 411},
        {"header@0=84", 413}, {"header@0=55", 402}, {"last@0=84", 413},
        {"last@0=82", 414},         // the last header acknowledged like any other: no end status
        {"data@0=01", 403},   {"data@0=02", 404},   {"data@0=04", 405},   {"data@0=08", 406},
        {"data@0=22", 408},   {"data@0=24", 409},   {"data@0=7F", 410},   {"data@0=81", 411},
        {"data@0=82", 412},   {"data@0=33", 402},
    };
    RunStatusTable(cases, std::size(cases), 0);
}

// The end status to a header that is not the last one.
TEST(BlockTransfer, EndStatusBeforeTheLastHeaderEndsWith414) {
    WriterRig rig("flash-status header@1=FF");
    EXPECT_EQ(rig.Write("main.mot", SmallImage().text), 414);
}

TEST(BlockTransfer, OutsideTheFlashEndsWith409) {
    qvsim::PrinterProfile p = OldPrinter();
    p.extra["flash_size"] = "0x200800";
    WriterRig rig("", 0, p);
    EXPECT_EQ(rig.Write("main.mot", SmallImage().text), 409);
}

TEST(RecordTransfer, StatusPaths) {
    const StatusCase cases[] = {
        {"", 0},
        {"record@0=01", 0},      // 256 zeros, then the record again
        {"record@5=00", 0},
        {"record@2=01x2", 403},
        {"record@2=00x2", 401},
        {"end@0=81", 414},       // the last record answered like any other
        {"record@0=02", 404}, {"record@0=04", 405}, {"record@0=08", 406}, {"record@0=21", 407},
        {"record@0=22", 408}, {"record@0=24", 409}, {"record@0=7F", 410}, {"record@0=82", 412},
        {"record@0=84", 413}, {"record@0=99", 402},
    };
    RunStatusTable(cases, std::size(cases), 1);
}

TEST(RecordTransfer, EndStatusBeforeTheLastRecordEndsWith414) {
    WriterRig rig("flash-status record@3=FF", 1);
    EXPECT_EQ(rig.Write("main.mot", SmallImage().text), 414);
}

TEST(RecordTransfer, RecoveryResendsTheRefusedRecord) {
    WriterRig rig("flash-status record@4=01", 1);
    FirmwareImage img = SmallImage();
    ASSERT_EQ(rig.Write("main.mot", img.text), 0);
    qvsim::FlashCounts flash = qvsim::ReadFlashCounts(rig.sim.model);
    EXPECT_EQ(flash.refusals, 1u);
    EXPECT_EQ(flash.recordsWritten, rig.file.RecRecord - rig.file.StartRec - 1);   // every data record once
    ExpectFlashHolds(rig.sim.model, img);
}

// The blocks are the records' data moved together: a file written in blocks
// and then record by record sends whole records again.
TEST(RecordTransfer, AfterBlocksTheRecordsAreWholeAgain) {
    WriterRig rig("");
    FirmwareImage img = SmallImage();
    ASSERT_EQ(rig.Write("main.mot", img.text), 0);
    EXPECT_GT(qvsim::ReadFlashCounts(rig.sim.model).blocksWritten, 0u);
    for (const auto& [address, bytes] : img.flash)
        ASSERT_TRUE(qvsim::WriteFlash(rig.sim.model, address, fwmake::Bytes(bytes.size(), 0)));
    rig.comm.fLowSpeed = 1;
    ASSERT_EQ(WriteFirmwareFile(rig.comm, rig.file), 0);
    qvsim::FlashCounts flash = qvsim::ReadFlashCounts(rig.sim.model);
    EXPECT_EQ(flash.refusals, 0u);
    EXPECT_EQ(flash.recordsWritten, rig.file.RecRecord - rig.file.StartRec - 1);
    ExpectFlashHolds(rig.sim.model, img);
}

// The printer in normal mode: the writer enters memory-writing mode itself.
TEST(FirmwareFile, NormalModePrinterIsPutIntoMemoryMode) {
    WriterRig rig("");
    FirmwareImage img = SmallImage();
    ASSERT_EQ(rig.Write("main.mot", img.text, false), 0);
    EXPECT_EQ(rig.sim.model.CommandCount("mode-in"), 1u);
    ExpectFlashHolds(rig.sim.model, img);
}

TEST(FirmwareFile, ForeignPrinterIdEndsWith205BeforeWriting) {
    qvsim::PrinterProfile p = OldPrinter();
    p.memoryPrinterId = 0x21;
    WriterRig rig("", 0, p);
    EXPECT_EQ(rig.Write("main.mot", SmallImage().text), 205);
    EXPECT_EQ(rig.sim.model.CommandCount("flash-packet"), 0u);
}

bool Contains(const fwmake::Bytes& hay, const fwmake::Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(RawData, LogoAndSettingsGoOutInPiecesOf1024) {
    struct RawCase {
        const char* name;
        size_t bytes;
        size_t full, rest;
        const char* last;
    };
    const RawCase cases[] = {
        {"logo.tlg", 2048, 2, 0, "  RecProgress(2)\n"},
        {"logo.tlg", 1500, 1, 1, "  RecProgress(E)\n"},
        {"settings.qvm", 700, 0, 1, "  RecProgress(E)\n"},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes));
        WriterRig rig("");
        MessageCapture messages;
        fwmake::Bytes data = fwmake::Pattern(c.bytes, 0x21);
        ASSERT_EQ(rig.Write(c.name, std::string(data.begin(), data.end()), false), 0);
        EXPECT_TRUE(Contains(rig.sim.model.Received(), data));
        const std::string t = MessageCapture::Text();
        EXPECT_EQ(Count(t, "  Write 1024 "), c.full);
        EXPECT_EQ(Count(t, "  Write n "), c.rest);
        EXPECT_NE(t.find(c.last), std::string::npos);
        EXPECT_EQ(rig.sim.model.CommandCount("mode-in"), 0u);
    }
}

TEST(BackupFile, RestoresLogoThenSettings) {
    fwmake::Bak bak;
    bak.model = "QV-SIM\r\n";
    bak.logo = fwmake::Pattern(1300, 0x31);
    bak.settings = fwmake::Pattern(300, 0x77);
    fwmake::Bytes bytes = bak.Build();
    WriterRig rig("");
    ASSERT_EQ(rig.Write("printer.bak", std::string(bytes.begin(), bytes.end()), false), 0);
    fwmake::Bytes got = rig.sim.model.Received();
    auto logo = std::search(got.begin(), got.end(), bak.logo.begin(), bak.logo.end());
    auto settings = std::search(got.begin(), got.end(), bak.settings.begin(), bak.settings.end());
    ASSERT_NE(logo, got.end());
    ASSERT_NE(settings, got.end());
    EXPECT_LT(logo, settings);
}

TEST(BackupFile, OtherModelEndsWith205BeforeAnythingIsWritten) {
    fwmake::Bak bak;
    bak.model = "QV-OTHER\r\n";
    bak.logo = fwmake::Pattern(600, 0x31);
    fwmake::Bytes bytes = bak.Build();
    WriterRig rig("");
    ASSERT_EQ(rig.Write("printer.bak", std::string(bytes.begin(), bytes.end()), false), 205);
    EXPECT_FALSE(Contains(rig.sim.model.Received(), bak.logo));
}

}  // namespace

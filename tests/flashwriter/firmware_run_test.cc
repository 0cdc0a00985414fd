// The firmware run: which files are written for which versions, the outcome
// of the version check after writing, the communication test, the file
// table, and whole runs of burnix against the simulated printer.
#include <gtest/gtest.h>

#include <string>

#include "e2e/update_fixture.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/firmware_run.h"
#include "support/message_capture.h"

namespace {

using namespace qvupdate;

// SkipCount is static and works from the facts alone, so no printer is needed. The main index
// counts from zero: with main at index 2, "main only" skips 2 files and starts at the main file,
// while a run with nothing to write skips index + 1, which takes in the main file too, 1 + 1 = 2
// in the last row.
TEST(SkipRule, LeadingFilesNotWritten) {
    struct Case {
        const char* what;
        VERSION_FACTS v;
        int32_t skip;
        const char* line;
    };
    // fAllWrite, main-write, boot-write, main index, nHsBootCheck, printer main == boot
    const Case cases[] = {
        {"-d0", {1, 0, 0, 2, 1, false}, 0, "NoSkip (fAllWrite Flag TRUE)"},
        {"both differ", {0, 1, 1, 2, 1, false}, 0, "NoSkip (write Main and Boot)"},
        {"boot only", {0, 0, 1, 2, 1, false}, 0, "NoSkip (write Boot)"},
        {"boot only, boot-only printer", {0, 0, 1, 2, 1, true}, 3, "Boot and Main Skip (WBOOT Printer)"},
        {"boot only, no boot check", {0, 0, 1, 1, 0, false}, 2, "Boot and Main Skip (WBOOT Printer)"},
        {"main only", {0, 1, 0, 2, 1, false}, 2, "Boot Skip"},
        {"neither", {0, 0, 0, 1, 1, false}, 2, "Boot and Main Skip\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as null so that the assertion below catches a path that sets no text, before a
        // std::string is built from it; a null pointer is not allowed there.
        const char* line = nullptr;
        EXPECT_EQ(TFirmwareRun::SkipCount(c.v, &line), c.skip);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line).rfind("  Skip Files        ", 0), 0u);
        // The newline in the last row's text tells the plain skip from the one that goes on with
        // "(WBOOT Printer)".
        EXPECT_NE(std::string(line).find(c.line), std::string::npos) << line;
    }
}

// A failed exflowOk gives 3 even with both versions right. A wrong boot version gives 1 if the set
// has a boot text; without one it gives 4 with the boot check on and counts as complete with it
// off. A wrong main version gives 1, except in the last row, where the check is off, the set has
// no boot text and the printer's boot text equals the set's main text.
TEST(VersionCheck, OutcomeTable) {
    struct Case {
        int32_t mainOk, bootOk, exflowOk;
        const char* setMain;
        const char* setBoot;
        const char* printerBoot;
        int32_t hsBootCheck;
        int32_t code;
        bool complete;
    };
    const Case cases[] = {
        {1, 1, 1, "2.00", "1.10", "1.10", 1, 0, true},
        {1, 1, 0, "2.00", "1.10", "1.10", 1, 3, false},
        {0, 1, 1, "2.00", "1.10", "1.10", 1, 1, false},
        {1, 0, 1, "2.00", "1.10", "1.00", 1, 1, false},
        {1, 0, 1, "2.00", "", "1.00", 1, 4, false},
        {1, 0, 1, "2.00", "", "1.00", 0, 0, true},
        {0, 0, 1, "2.00", "", "1.00", 0, 1, false},    // main text differs from the printer's boot text
        {0, 0, 1, "2.00", "", "2.00", 1, 1, false},    // boot check on
        {0, 0, 1, "2.00", "", "2.00", 0, 0, true},     // a boot-only printer that reports the main text as boot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mainOk << c.bootOk << c.exflowOk << " " << c.setBoot << "/"
                                          << c.printerBoot << " check " << c.hsBootCheck);
        // Begins as the opposite of the expected value, so a path through Outcome that leaves it
        // unset fails the row.
        bool complete = !c.complete;
        EXPECT_EQ(TFirmwareRun::Outcome(c.mainOk, c.bootOk, c.exflowOk, c.setMain, c.setBoot, c.printerBoot,
                                        c.hsBootCheck, &complete),
                  c.code);
        EXPECT_EQ(complete, c.complete);
    }
}

// In a table row the name is padded to 14 characters and the size right-aligned in 9, so
// "main.mot" is followed by 6 + 2 blanks before "337,034". A longer name is not cut; it moves the
// rest of the row to the right.
TEST(FileTable, RowsAndThousands) {
    EXPECT_EQ(TFirmwareRun::ThousandsText(0), "0");
    EXPECT_EQ(TFirmwareRun::ThousandsText(999), "999");
    EXPECT_EQ(TFirmwareRun::ThousandsText(1000), "1,000");
    EXPECT_EQ(TFirmwareRun::ThousandsText(1234567), "1,234,567");

    TFirmwareFile f(nullptr);
    f.Info06 = 1;
    f.FirmwareType = 'M';
    f.Name = "main.mot";
    f.DataSize = 337034;
    f.DateJ = "2026/12/22 15:07";
    f.PrinterName = "QV-SIM";
    f.VersionString = "2.00 ESC";
    EXPECT_EQ(TFirmwareRun::FileTableRow(f), "  [M] main.mot        337,034  2026/12/22 15:07  QV-SIM 2.00 ESC\n");
    f.VersionString = std::string(24, 'v');   // 6 + 24 = 30: the version is left out
    // FirmwareType still holds 'M', but with Info06 at 0 the tag gives way to four blanks, which
    // keeps the names in their column.
    f.Info06 = 0;
    f.Name = "a-very-long-name.mot";
    EXPECT_EQ(TFirmwareRun::FileTableRow(f), "      a-very-long-name.mot  337,034  2026/12/22 15:07  QV-SIM\n");
    // The version still has 24 characters, and 0 + 24 would stay under 30, yet the row ends at the
    // date: without a printer name no version is shown.
    f.PrinterName.clear();
    f.DataSize = 12;
    EXPECT_EQ(TFirmwareRun::FileTableRow(f), "      a-very-long-name.mot       12  2026/12/22 15:07\n");
}

// A printer on a pty and the set's files in a folder.
struct RunRig {
    // The map must hold COM1 before Run is called, because burnix opens the port itself from its
    // options.
    explicit RunRig(qvsim::PrinterProfile p = OldPrinter()) : sim(p) { map.Add("COM1", sim.pty.Path()); }
    int32_t Run(std::vector<std::string> args) {
        // The port option goes first, which suits runs where no later option selects another port.
        // args is a copy, so the caller's list stays as it was.
        args.insert(args.begin(), "-c1");
        return RunBurnix(args);
    }
    qvsim::FlashCounts Flash() { return qvsim::ReadFlashCounts(sim.model); }
    qvtest::DeviceMap map;
    qvtest::SimPrinter sim;
    TempFolder dir;
    UpdateSet set;
};

// The printer already runs the set's boot (2.00, ID 0x65) and main (3.10, ID 0x42).
qvsim::PrinterProfile CurrentPrinter() {
    qvsim::PrinterProfile p = OldPrinter();
    p.versionId = 0x42;
    p.mainVersion = "3.10 ESC/POS";
    // 0x65 is 101, not below 100, so an equal ID does not settle the boot comparison and the text
    // has to match as well.
    p.bootVersionId = 0x65;
    p.bootVersion = "2.00";
    return p;
}

TEST(FirmwareRunE2E, SameVersionsWriteNothing) {
    RunRig rig(CurrentPrinter());
    MessageCapture messages;
    EXPECT_EQ(rig.Run({rig.dir.Write("boot.mot", rig.set.boot.text), rig.dir.Write("main.mot", rig.set.main.text)}), 0);
    EXPECT_NE(MessageCapture::Text().find("  Skip Files        Boot and Main Skip\n"), std::string::npos);
    // The message alone would not prove that nothing went out, so the simulated flash is asked
    // too. The mode check after it makes sure that a run without a transfer still leaves the
    // printer in normal mode.
    EXPECT_TRUE(qvsim::FlashWrittenRanges(rig.sim.model).empty());
    EXPECT_EQ(rig.sim.model.Mode(), qvsim::kModeNormal);
}

TEST(FirmwareRunE2E, AllWriteWritesWhateverTheVersions) {
    RunRig rig(CurrentPrinter());
    // -d0 sets fAllWrite, which outranks the equal versions that make the same two files be
    // skipped without it.
    EXPECT_EQ(rig.Run({"-d0", rig.dir.Write("boot.mot", rig.set.boot.text),
                       rig.dir.Write("main.mot", rig.set.main.text)}),
              0);
    ExpectFlashHolds(rig.sim.model, rig.set.boot);
    ExpectFlashHolds(rig.sim.model, rig.set.main);
}

TEST(FirmwareRunE2E, SameBootWritesOnlyTheMainFile) {
    qvsim::PrinterProfile p = CurrentPrinter();
    p.versionId = 0x41;
    p.mainVersion = "3.00 ESC/POS";
    RunRig rig(p);
    MessageCapture messages;
    EXPECT_EQ(rig.Run({rig.dir.Write("boot.mot", rig.set.boot.text), rig.dir.Write("main.mot", rig.set.main.text)}), 0);
    EXPECT_NE(MessageCapture::Text().find("  Skip Files        Boot Skip\n"), std::string::npos);
    ExpectFlashHolds(rig.sim.model, rig.set.main);
    // One finished transfer shows that the boot file stayed out; the flash contents checked before
    // it speak for the main file only.
    EXPECT_EQ(rig.Flash().transfersEnded, 1u);
}

TEST(FirmwareRunE2E, BootIdBelow100IsTheSameWithoutComparingTexts) {
    qvsim::PrinterProfile p = CurrentPrinter();
    // 0x50 is 80, below 100, so equal IDs settle it. The texts differ on purpose: if they were
    // compared, the boot would count as different and the skip line would not be the plain one.
    p.bootVersionId = 0x50;
    p.bootVersion = "PRINTER TEXT";
    RunRig rig(p);
    FirmwareImage boot = MakeImage('B', 0x50, "FILE TEXT", 0x010000, 1000);
    MessageCapture messages;
    EXPECT_EQ(rig.Run({rig.dir.Write("boot.mot", boot.text), rig.dir.Write("main.mot", rig.set.main.text)}), 0);
    EXPECT_NE(MessageCapture::Text().find("  Skip Files        Boot and Main Skip\n"), std::string::npos);
    EXPECT_EQ(rig.Flash().transfersEnded, 0u);
}

TEST(FirmwareRunE2E, OnlyBootDiffersOnABootOnlyPrinter) {
    qvsim::PrinterProfile p = CurrentPrinter();
    // The boot ID stays equal at 0x65, so the text alone marks the boot as different from the
    // set's 2.00, while the main file matches.
    p.bootVersion = "1.90";
    p.extra["hs_boot_check"] = "E";   // nHsBootCheck 0
    RunRig rig(p);
    MessageCapture messages;
    EXPECT_EQ(rig.Run({rig.dir.Write("boot.mot", rig.set.boot.text), rig.dir.Write("main.mot", rig.set.main.text)}), 0);
    EXPECT_NE(MessageCapture::Text().find("Boot and Main Skip (WBOOT Printer)"), std::string::npos);
    EXPECT_EQ(rig.Flash().transfersEnded, 0u);
}

TEST(FirmwareRunE2E, PrinterStillReportingTheOldMainEndsWith1) {
    RunRig rig;
    // A main file whose data does not carry its identity: the printer keeps 3.00.
    fwmake::Mot m;
    m.Title(kId, "FW-M").Info(fwmake::Info06Data('M', 0x42, "3.10 ESC/POS", "QV-SIM")).Data(0x200000, 200, 5).End();
    MessageCapture messages;
    // The 1 comes from the version check after writing: main 0 and boot 1 is the third row of the
    // outcome table.
    EXPECT_EQ(rig.Run({rig.dir.Write("boot.mot", rig.set.boot.text), rig.dir.Write("main.mot", m.text)}), 1);
    EXPECT_NE(MessageCapture::Text().find("  MainVersion Check 0\n  BootVersion Check 1\n"), std::string::npos);
}

// The code gives the printer's main version relative to the file's: 502 the same, 501 older, 500
// newer, and 503 when the number agrees but the text after it does not.
TEST(FirmwareRunE2E, CommunicationTestComparesWithoutWriting) {
    struct Case {
        const char* printer;
        const char* file;
        int32_t code;
    };
    const Case cases[] = {
        {"3.10 ESC/POS", "3.10 ESC/POS", 502},
        {"3.00 ESC/POS", "3.10 ESC/POS", 501},
        {"3.20 ESC/POS", "3.10 ESC/POS", 500},
        {"3.10 ESC/POS", "3.10 OTHER", 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.printer) + " / " + c.file);
        qvsim::PrinterProfile p = OldPrinter();
        // The texts alone vary between the cases; the printer's version ID is left as OldPrinter
        // sets it.
        p.mainVersion = c.printer;
        RunRig rig(p);
        FirmwareImage main = MakeImage('M', 0x42, c.file, 0x200000, 500);
        EXPECT_EQ(rig.Run({"-t", rig.dir.Write("main.mot", main.text)}), c.code);
        EXPECT_EQ(rig.sim.model.CommandCount("flash-packet"), 0u);
    }
    RunRig rig;
    // With no file there is nothing to compare, which has a code of its own.
    EXPECT_EQ(rig.Run({"-t"}), 200);
}

TEST(FirmwareRunE2E, ChecksBeforeWriting) {
    struct Case {
        const char* what;
        qvsim::PrinterProfile printer;
        std::string text;
        int32_t code;
    };
    qvsim::PrinterProfile other = OldPrinter();
    other.memoryPrinterId = 0x21;
    qvsim::PrinterProfile info03 = OldPrinter();
    // Index 0x14 is item 20, and 0x29 is 41, one above the limit of 40: the nearest value that
    // must be refused.
    info03.info03[0x14] = 0x29;   // item 20 must be <= 0x28 for the file
    fwmake::Mot m;
    m.Title(kId, "FW-M").Info(fwmake::Info06Data('M', 0x42, "3.10", "QV-SIM")).Info({0x03, 0xFC, 0xC0, 0x3F, 20, 3, 0x28});
    m.Data(0x200000, 100, 3).End();
    const Case cases[] = {
        {"foreign printer ID", other, UpdateSet().main.text, 205},
        {"Info03 condition on item 20", info03, m.text, 303},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunRig rig(c.printer);
        EXPECT_EQ(rig.Run({rig.dir.Write("main.mot", c.text)}), c.code);
        EXPECT_EQ(rig.sim.model.CommandCount("flash-packet"), 0u);
        // A refused file must not leave the printer in memory-writing mode, so the run still sends
        // one mode-out.
        EXPECT_EQ(rig.sim.model.CommandCount("mode-out"), 1u);
    }
}

// The backup holds a model but no logo or settings, so the name query, needed to compare that
// model with the printer, is what remains to be done. Mode-in is not sent.
TEST(FirmwareRunE2E, SingleBackupFileSkipsIdentification) {
    RunRig rig;
    fwmake::Bak bak;
    bak.model = "QV-SIM\r\n";
    fwmake::Bytes bytes = bak.Build();
    EXPECT_EQ(rig.Run({rig.dir.Write("SETTINGS.BAK", std::string(bytes.begin(), bytes.end()))}), 0);
    EXPECT_EQ(rig.sim.model.CommandCount("mode-in"), 0u);
    EXPECT_EQ(rig.sim.model.CommandCount("printer-name"), 1u);
}

TEST(FirmwareRunE2E, UploadNeedsExactlyOneFile) {
    RunRig rig;
    // "-up" also names a USB port: the serial port option comes after it.
    EXPECT_EQ(RunBurnix({"-upload00200000:00000100", "-c1", rig.dir.Path("a.mot"), rig.dir.Path("b.mot")}), 203);
    // One file this time, but the second number is zero, and that ends with the same code.
    EXPECT_EQ(RunBurnix({"-upload00200000:00000000", "-c1", rig.dir.Path("a.mot")}), 203);
    EXPECT_EQ(rig.sim.model.CommandCount("upload-request"), 0u);
}

}  // namespace

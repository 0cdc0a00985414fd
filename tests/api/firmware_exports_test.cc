// The firmware and query exports: the argument vectors they build from port
// designations, and runs against the simulated printer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/firmware_arguments.h"
#include "e2e/update_fixture.h"
#include "flashwriter/files/firmware_file.h"
#include "qvlnkapi.h"
#include "support/debug.h"

namespace {

using namespace qvupdate;

// One designation with the port options expected for it. When usable is false the options stay
// empty and are not compared.
struct ArgCase {
    const char* what;
    PORT_DESIGNATION port;
    bool usable;
    std::vector<std::string> options;   // between the mode and the file
};

PORT_DESIGNATION Pd(int32_t kind, const char* name, int32_t baud = 3, int32_t parity = 0, int32_t bytes = 8,
                    int32_t stop = 0) {
    // Keeps only the pointer to the name, so the string behind it must outlive the designation.
    return PORT_DESIGNATION{kind, name, baud, parity, bytes, stop};
}

// Baud rates are given as an index, here 0 for 1200, 4 for 19200, 5 for 38400 and 7 for 115200,
// with 8 already refused. Parity 0, 1 and 2 become n, o and e. Port numbers are taken from the
// name, and a network name yields a lower-cased host option besides.
TEST(FirmwareArguments, PortOptionsByDesignation) {
    const ArgCase cases[] = {
        {"serial", Pd(0, "COM2", 7, 0), true, {"-c2", "-b115200", "-pn"}},
        {"serial any case", Pd(0, "my cOm12 port", 0, 2), true, {"-c12", "-b1200", "-pe"}},
        {"serial odd 38400", Pd(0, "COM1", 5, 1), true, {"-c1", "-b38400", "-po"}},
        {"serial without number", Pd(0, "COM", 4, 0), true, {"-c0", "-b19200", "-pn"}},
        {"serial 7 bits", Pd(0, "COM2", 7, 0, 7), false, {}},
        {"serial 1.5 stop bits", Pd(0, "COM2", 7, 0, 8, 1), false, {}},
        {"serial baud index 8", Pd(0, "COM2", 8), false, {}},
        {"serial parity 3", Pd(0, "COM2", 3, 3), false, {}},
        {"serial without com", Pd(0, "ttyS0"), false, {}},
        {"parallel", Pd(1, "LPT2"), true, {"-l2"}},
        {"parallel without lpt", Pd(1, "PRN"), false, {}},
        {"usb without a present device", Pd(2, "\\\\?\\usb#vid_0000#nothing"), true, {"-u"}},
        {"ethernet lower-cased", Pd(3, "127.30.0.1"), true, {"-e127.30.0.1"}},
        {"port handler", Pd(4, "RDXPRT003"), true, {"-ph3"}},
        {"port handler network", Pd(4, "tcp://203.0.113.3/RDXPRT003"), true, {"-py3", "-e203.0.113.3"}},
        {"relay service", Pd(5, "rdxprt007"), true, {"-ph7"}},
        {"relay service network", Pd(5, "TCP://Host.Example/x/RDXPRT2"), true, {"-pz2", "-ehost.example"}},
        {"middleware without rdxprt", Pd(4, "tcp://203.0.113.3/"), false, {}},
        {"kind 6", Pd(6, "COM1"), false, {}},
        {"negative kind", Pd(-1, "COM1"), false, {}},
    };
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker shows both sides: a refused designation must leave the vector alone, and an
        // accepted one must replace its contents, not append to them.
        std::vector<std::string> args{"untouched"};
        ASSERT_EQ(BuildFirmwareArguments("-d1", &c.port, "fw.zip", &args), c.usable);
        if (!c.usable) {
            EXPECT_EQ(args, std::vector<std::string>{"untouched"});
            continue;
        }
        // The expected order is fixed: program name, mode, port options, then the file.
        std::vector<std::string> want{"burnix", "-d1"};
        want.insert(want.end(), c.options.begin(), c.options.end());
        want.push_back("fw.zip");
        EXPECT_EQ(args, want);
    }
}

TEST(FirmwareArguments, NullDesignationPassesNoPortOption) {
    std::vector<std::string> args;
    // A null designation is accepted here, unlike in GetPrinterInfo, which answers 0 to it.
    ASSERT_TRUE(BuildFirmwareArguments("-t", nullptr, "fw.mot", &args));
    EXPECT_EQ(args, (std::vector<std::string>{"burnix", "-t", "fw.mot"}));
}

TEST(FirmwareExports, UnusableDesignationRunsNothing) {
    // Seven data bits make the designation unusable, so each export answers -1 before the file
    // matters; fw.mot is never created here.
    PORT_DESIGNATION bad = Pd(0, "COM2", 7, 0, 7);
    EXPECT_EQ(FirmwareUpdate("fw.mot", &bad), -1);
    EXPECT_EQ(FirmwareCompare("fw.mot", &bad), -1);
    EXPECT_EQ(FirmwareUpload(0, 16, "/tmp/x.mot", &bad), -1);
    PORT_DESIGNATION kind6 = Pd(6, "COM1");
    PRINTER_INFO info;
    // Filled with x so that the checks can tell a record cleared by the failing call from one it
    // never touched.
    std::memset(&info, 'x', sizeof info);
    EXPECT_EQ(GetPrinterInfo(&kind6, &info), -1);
    EXPECT_EQ(info.szPrinterName[0], '\0');
    EXPECT_EQ(info.nPrinterID, 0);
    // A missing designation or record is a failure, not an unusable designation.
    std::memset(&info, 'x', sizeof info);
    EXPECT_EQ(GetPrinterInfo(nullptr, &info), 0);
    EXPECT_EQ(info.szPrinterName[0], '\0');
    EXPECT_EQ(GetPrinterInfo(&kind6, nullptr), 0);
    EXPECT_EQ(GetBurnixWriterVersion(), 0x02000800);
}

TEST(FirmwareExports, GetFirmwareCopiesTheTitle) {
    TempFolder dir;
    std::string path = dir.Write("main.mot", MakeImage('M', 0x42, "3.10", 0x1000, 100).text);
    char title[QVLNK_FIRMWARE_TITLE_MAX];
    // Leaves no terminator in the buffer, so the comparison below holds only if the export writes
    // its own.
    std::memset(title, 'x', sizeof title);
    EXPECT_EQ(GetFirmware(path.c_str(), title), 1);
    EXPECT_STREQ(title, "FW-M");
    // Whenever nothing is copied the buffer holds an empty text.
    std::strcpy(title, "old");
    EXPECT_EQ(GetFirmware(dir.Path("missing.mot").c_str(), title), 0);
    EXPECT_STREQ(title, "");
    // Without a buffer nothing is copied.
    EXPECT_EQ(GetFirmware(path.c_str(), nullptr), 0);
    // The file exists but holds no firmware, which must end like the missing file: 0 and an empty
    // title.
    std::string other = dir.Write("notes.txt", "not firmware");
    std::strcpy(title, "old");
    EXPECT_EQ(GetFirmware(other.c_str(), title), 0);
    EXPECT_STREQ(title, "");
}

TEST(FirmwareExports, GetPrinterInfoReadsTheSimulatedPrinter) {
    qvtest::DeviceMap map;
    qvsim::PrinterProfile p = OldPrinter();
    p.printerId = 1;
    p.extendedId = 4242;
    // Of the 100 characters 79 come back, so the text is cut to leave room for the terminator.
    p.serialNumber = std::string(100, 'S');   // longer than the record's field
    qvtest::SimPrinter sim(p);
    // Ties the port name to the simulator's pseudo-terminal; the designation below must use the
    // same name to reach it.
    map.Add("COM3", sim.pty.Path());
    PORT_DESIGNATION port = Pd(0, "COM3", 4, 0);
    PRINTER_INFO info;
    ASSERT_EQ(GetPrinterInfo(&port, &info), 1);
    EXPECT_STREQ(info.szPrinterName, "QV-SIM");
    EXPECT_STREQ(info.szMainVersion, "3.00 ESC/POS");
    EXPECT_EQ(std::string(info.szSerialNumber), std::string(79, 'S'));
    EXPECT_STREQ(info.szLanguage, "ENGLISH");
    EXPECT_EQ(info.nPrinterID, 1);
    EXPECT_EQ(info.nPrinterID36, 4242);
}

TEST(FirmwareExports, UpdateCompareAndUploadAPackageOverThePty) {
    UpdateSet set;
    TempFolder dir;
    std::string r = dir.Write("rewrite.mot", set.rewrite.text);
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    std::string zip = dir.Path("package.zip");
    auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return fwmake::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    // Packs the three images under their plain names, so the exports below have to unpack the
    // package themselves.
    ASSERT_TRUE(fwmake::WriteZip(zip, {{"rewrite.mot", read(r)}, {"boot.mot", read(b)}, {"main.mot", read(m)}}));
    qvtest::DeviceMap map;
    qvtest::SimPrinter sim(OldPrinter());
    map.Add("COM2", sim.pty.Path());
    PORT_DESIGNATION port = Pd(0, "COM2", 4, 0);

    // Comparing before and after the update gives 501 and then 502, so these are answers and not
    // failures; a successful update or upload returns 0.
    EXPECT_EQ(FirmwareCompare(zip.c_str(), &port), 501);   // 3.00 on the printer, 3.10 in the package
    EXPECT_EQ(FirmwareUpdate(zip.c_str(), &port), 0);
    ExpectFlashHolds(sim.model, set.boot);
    ExpectFlashHolds(sim.model, set.main);
    EXPECT_EQ(FirmwareCompare(zip.c_str(), &port), 502);

    std::string up = dir.Path("up.mot");
    // Takes the first entry of the main image's flash contents. It has to hold at least 600 bytes,
    // since the comparison at the end copies that many from it.
    const auto& [address, bytes] = *set.main.flash.begin();
    EXPECT_EQ(FirmwareUpload(address, 600, up.c_str(), &port), 0);
    TDebug debug;
    // Holds a pointer to debug, which is therefore declared first and destroyed last.
    TFirmwareFile back(&debug);
    ASSERT_EQ(back.Load(up), 0);
    fwmake::Bytes got;
    // Joins the data of the records from StartRec up to RecRecord, so the comparison does not
    // depend on how the upload split the 600 bytes into records.
    for (uint32_t i = back.StartRec; i < back.RecRecord; ++i) {
        const uint8_t* rec = back.pRec[i].pRecord;
        got.insert(got.end(), TFirmwareFile::RecData(rec), TFirmwareFile::RecData(rec) + TFirmwareFile::RecDataLength(rec));
    }
    EXPECT_EQ(got, fwmake::Bytes(bytes.begin(), bytes.begin() + 600));
}

}  // namespace

namespace {

// Over TCP to a printer without high-speed writing: records, through the export.
TEST(FirmwareExports, UpdateOverTcpRecordByRecord) {
    UpdateSet set;
    TempFolder dir;
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    std::string zip = dir.Path("package.zip");
    auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return fwmake::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(fwmake::WriteZip(zip, {{"boot.mot", read(b)}, {"main.mot", read(m)}}));
    qvsim::PrinterProfile p = OldPrinter();
    // Set before the simulator is built from this profile, so that the update has to fall back to
    // single records.
    p.extra["hs_version"] = "none";
    const std::string address = UpdateAddress(20);
    NetUpdatePrinter sim(address, p);
    ASSERT_TRUE(sim.started);
    // The designation points into address, which lives until the end of the test.
    PORT_DESIGNATION port = Pd(3, address.c_str());
    EXPECT_EQ(FirmwareUpdate(zip.c_str(), &port), 0);
    ExpectFlashHolds(sim.model, set.boot);
    ExpectFlashHolds(sim.model, set.main);
    qvsim::FlashCounts flash = qvsim::ReadFlashCounts(sim.model);
    // The flash contents alone would not show which way was taken; no blocks and some records
    // prove that the update went record by record.
    EXPECT_EQ(flash.blocksWritten, 0u);
    EXPECT_GT(flash.recordsWritten, 0u);
}

}  // namespace

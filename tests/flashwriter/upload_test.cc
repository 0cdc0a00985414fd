// Uploading the simulated printer's flash into S2 and S3 files: header
// forms, continuing an existing S2 file, checksum and re-request handling,
// name checks and progress texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/qvcomm.h"
#include "e2e/update_fixture.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/identification.h"
#include "flashwriter/result_codes.h"
#include "flashwriter/upload.h"
#include "platform/clock.h"
#include "readers/reader_rig.h"
#include "support/debug.h"
#include "support/message_capture.h"

namespace {

using namespace qvupdate;

TEST(UploadHeader, BothIdFormsInBothRecordKinds) {
    EXPECT_EQ(UploadHeaderLine(false, 0x20, 0, "T"), "S209FFFF0020DF04FB54A6");
    EXPECT_EQ(UploadHeaderLine(true, 0x20, 0, "T"), "S30AFFFFFF0020DF04FB54A6");
    EXPECT_EQ(UploadHeaderLine(false, 1, 123, "T"), "S20EFFFF00017F80FE3132330000540B");
    // A title too long for one record is cut so that the count still fits a byte.
    std::string line = UploadHeaderLine(true, 0x20, 0, std::string(400, 'x'));
    EXPECT_EQ(line.substr(0, 4), "S3FF");
    EXPECT_EQ(line.size(), 4u + 2u * 255u);
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A printer with known flash content, identified in memory-writing mode;
// `fault` a rule of the simulator's fault grammar.
struct UploadRig {
    explicit UploadRig(const std::string& fault = "") : sim(OldPrinter()) {
        std::string error;
        EXPECT_TRUE(sim.model.AddFaults(fault, &error)) << error;
        map.Add("COM1", sim.pty.Path());
        debug.SetLevel(20);
        comm.pDebug = &debug;
        comm.Setting = qvtest::SerialSetting(0, 1);
        comm.nSavedBaudRate = comm.Setting.BaudRate;
        comm.SetDefaultTimeouts();
        low = fwmake::Pattern(0x200, 0x10);
        high = fwmake::Pattern(0x80, 0x90);
        EXPECT_TRUE(qvsim::WriteFlash(sim.model, 0x200000, low));
        EXPECT_TRUE(qvsim::WriteFlash(sim.model, 0x1000000, high));
        EXPECT_EQ(comm.Open(), 1);
        EXPECT_EQ(ReadPrinterInfo(comm, 1, 1), 1);
    }
    ~UploadRig() { comm.Close(); }
    // The data bytes of the file as the loader reads it back.
    fwmake::Bytes ReadBack(const std::string& path) {
        TFirmwareFile f(&debug);
        EXPECT_EQ(f.Load(path), 0);
        EXPECT_EQ(f.PrinterID, kId);
        fwmake::Bytes got;
        for (uint32_t i = f.StartRec; i < f.RecRecord; ++i) {
            const uint8_t* r = f.pRec[i].pRecord;
            got.insert(got.end(), TFirmwareFile::RecData(r), TFirmwareFile::RecData(r) + TFirmwareFile::RecDataLength(r));
        }
        return got;
    }
    qvtest::DeviceMap map;
    qvtest::SimPrinter sim;
    TempFolder dir;
    TDebug debug;
    TQVComm comm;
    fwmake::Bytes low, high;
};

TEST(UploadE2E, S2FileContinuedByALaterUpload) {
    UploadRig rig;
    const std::string path = rig.dir.Path("flash.mot");
    MessageCapture messages;
    ASSERT_EQ(Upload(rig.comm, 0x200000, 100, path), RC_UPLOAD_OK);
    // 32-byte records: 320, 640, 960 and 1000 per mille, each shown once.
    const std::string t = MessageCapture::Text();
    size_t shown = 0;
    for (size_t at = t.find("Uploading..."); at != std::string::npos; at = t.find("Uploading...", at + 1)) ++shown;
    EXPECT_EQ(shown, 4u);
    EXPECT_NE(t.find("   Uploading...100.0"), std::string::npos);

    ASSERT_EQ(Upload(rig.comm, 0x200000 + 100, 0x200 - 100, path), RC_UPLOAD_OK);
    std::vector<std::string> lines = Lines(path);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().substr(0, 10), "S2" + lines.front().substr(2, 2) + "FFFF00");
    EXPECT_EQ(lines.back(), "S804000000FB");
    size_t ends = 0;
    for (const std::string& l : lines) ends += l == "S804000000FB";
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(rig.ReadBack(path), rig.low);
}

TEST(UploadE2E, S3FromTheWideAddressesOn) {
    UploadRig rig;
    const std::string path = rig.dir.Write("wide.mot", "an older file that is replaced\n");
    ASSERT_EQ(Upload(rig.comm, 0x1000000, 0x80, path), RC_UPLOAD_OK);
    std::vector<std::string> lines = Lines(path);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().substr(4, 8), "FFFFFF00");
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 2), "S3");
    EXPECT_EQ(lines.back(), "S70500000000FA");
    EXPECT_EQ(rig.ReadBack(path), rig.high);
}

TEST(UploadE2E, BadChecksumRefusesAndKeepsWhatWasWritten) {
    UploadRig rig("upload-checksum 1");
    const std::string path = rig.dir.Path("bad.mot");
    EXPECT_EQ(Upload(rig.comm, 0x200000, 100, path), RC_UNUSUAL_STATUS);
    std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u);   // the header and the first record, no end line
    EXPECT_EQ(lines[1].substr(0, 4), "S224");
    // The refusal 01 is the last byte the printer gets (once the pty has carried it).
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        fwmake::Bytes sent = rig.sim.model.Received();
        refused = !sent.empty() && sent.back() == 0x01;
        if (!refused) qvplatform::SleepMs(10);
    }
    EXPECT_TRUE(refused);
}

// A file a failed upload left without its end record is not continued
// (the new records would overwrite its last data record): the next upload
// writes it anew, whole. Likewise any other file that does not end with it.
TEST(UploadE2E, FileWithoutTheEndRecordIsWrittenAnew) {
    UploadRig rig("upload-checksum 1");
    const std::string path = rig.dir.Path("cut.mot");
    ASSERT_EQ(Upload(rig.comm, 0x200000, 100, path), RC_UNUSUAL_STATUS);
    ASSERT_EQ(Lines(path).size(), 2u);
    for (const std::string& before : {std::string(), std::string("S804000000FB\r\n"), std::string("x")}) {
        SCOPED_TRACE(before);
        if (!before.empty()) rig.dir.Write("cut.mot", Lines(path).front() + "\n" + before);
        MessageCapture messages;
        rig.comm.Drain();
        ASSERT_EQ(Upload(rig.comm, 0x200000, 100, path), RC_UPLOAD_OK);
        EXPECT_NE(MessageCapture::Text().find("  cut.mot does not end with the end record: written anew\n"),
                  std::string::npos);
        std::vector<std::string> lines = Lines(path);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front().substr(4, 6), "FFFF00");
        EXPECT_EQ(lines.back(), "S804000000FB");
        EXPECT_EQ(rig.ReadBack(path), fwmake::Bytes(rig.low.begin(), rig.low.begin() + 100));
    }
}

TEST(UploadE2E, SilentPrinterIsAskedAgainForTheRest) {
    UploadRig rig("upload-silent 1");
    const std::string path = rig.dir.Path("again.mot");
    ASSERT_EQ(Upload(rig.comm, 0x200000, 100, path), RC_UPLOAD_OK);
    EXPECT_EQ(rig.sim.model.CommandCount("upload-request"), 2u);
    EXPECT_EQ(rig.ReadBack(path), fwmake::Bytes(rig.low.begin(), rig.low.begin() + 100));
}

// A record of count FF is 514 characters, more than a line of 512 holds.
TEST(UploadRecords, LongestRecordIsTakenWhole) {
    qvtest::ReaderRig rig;
    rig.comm.bMemoryPrinterID = kId;
    rig.comm.nResponseTimeout = 1;
    std::string record = fwmake::SRecord('3', 0x1000000, fwmake::Pattern(250, 0));
    record.resize(record.size() - 2);   // the printer sends no line end
    ASSERT_EQ(record.substr(0, 4), "S3FF");
    rig.t->Queue(qvtest::Cat({0x31, 0x81}, qvtest::Ascii(record)));
    TempFolder dir;
    const std::string path = dir.Path("long.mot");
    ASSERT_EQ(Upload(rig.comm, 0x1000000, 250, path), RC_UPLOAD_OK);
    std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], record);
}

TEST(UploadChecks, NamesAndPrinterState) {
    TDebug debug;
    TQVComm comm;
    comm.pDebug = &debug;
    comm.bMemoryPrinterID = kId;
    TempFolder dir;
    for (const char* bad : {"nodir.mot", "/", "/tmp/thirteen-chr.mot", "/tmp/x.txt", "/tmp/x.mo", "/tmp/x.motx"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Upload(comm, 0, 16, bad), RC_FILE_KIND);
    }
    comm.bMemoryPrinterID = 0;
    EXPECT_EQ(Upload(comm, 0, 16, dir.Path("OK.MOX")), RC_NO_COMMUNICATION);
}

// A range its records cannot address is refused before the printer is asked
// (this manager has no port: a range that passes ends at the send, 400).
TEST(UploadChecks, RangeMustStayWithinItsRecordsAddresses) {
    TDebug debug;
    TQVComm comm;
    comm.pDebug = &debug;
    comm.bMemoryPrinterID = kId;
    TempFolder dir;
    const struct {
        uint32_t address, length;
        int32_t result;
    } cases[] = {
        {0, 0xFFFFFFFF, RC_STATUS_ADDRESS},          // S2 past 24 bits
        {0xFFFF00, 0x101, RC_STATUS_ADDRESS},
        {0xFFFF00, 0x100, RC_SEND_FAILED},           // S2 up to its last address
        {0x1000000, 0xFF000000, RC_SEND_FAILED},     // S3 up to 2^32
        {0xFFFFFFF0, 0x11, RC_STATUS_ADDRESS},       // S3 past 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << ":" << c.length);
        EXPECT_EQ(Upload(comm, c.address, c.length, dir.Path("range.mot")), c.result);
    }
}

// A range the printer's flash does not hold: the printer refuses it with its
// address status, and the upload ends at once with that code.
TEST(UploadE2E, RangeOutsideTheFlashIsRefusedByThePrinter) {
    UploadRig rig;
    const std::string path = rig.dir.Path("outside.mot");
    EXPECT_EQ(Upload(rig.comm, 0x1FFFF00, 0x200, path), RC_STATUS_ADDRESS);
    std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 1u);   // the header, no records, no end line
}

}  // namespace

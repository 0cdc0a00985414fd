// The simulated printer's flash: its own checks of records and high-speed
// blocks, the restart into the written identity, and the upload, driven
// in-process.
#include "flash_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "memory_mode.h"
#include "printer_model.h"

namespace {

using qvsim::Bytes;
using qvsim::PrinterModel;

// Plays the host's side of a flash update against an in-process model and checks both the status
// replies and the flash contents. Record and Header build the frames, Identity builds data that
// names a firmware version, and Ask sends bytes and takes the reply. A record carries its data
// itself, while a header announces a block whose data goes in a separate Ask. The model keeps its
// state between calls, so the order of the steps within a test matters.
const Bytes kOk81{'1', 0x81, 0x00};
// Answers the closing frame of either form, an S8 record or an SZ header.
const Bytes kEnd{'1', 0xFF, 0x00};

Bytes Ask(PrinterModel& m, const Bytes& b) {
    m.Feed(b.data(), b.size());
    Bytes out;
    m.TakeDueOutput(&out);
    return out;
}

// A binary S2 record as the writer sends it.
Bytes Record(char type, uint32_t address, const Bytes& data, bool badSum = false) {
    // Six bytes of prefix (S, type, count, three of address), the data and one checksum byte: four
    // data bytes make an 11-byte record.
    Bytes r(6 + data.size() + 1);
    r[0] = 'S';
    // The count covers the address, the data and the checksum, hence the 4. It is one byte, so
    // data must not exceed 251 bytes.
    r[1] = static_cast<uint8_t>(type);
    r[2] = static_cast<uint8_t>(data.size() + 4);
    r[3] = static_cast<uint8_t>(address >> 16);
    r[4] = static_cast<uint8_t>(address >> 8);
    r[5] = static_cast<uint8_t>(address);
    std::copy(data.begin(), data.end(), r.begin() + 6);
    uint32_t sum = 0;
    // Sums from the count to the last data byte, leaving out the checksum's own place. An empty S8
    // record at address 0 sums to 04, so its checksum is FB.
    for (size_t i = 2; i + 1 < r.size(); ++i) sum += r[i];
    r.back() = static_cast<uint8_t>(~sum ^ (badSum ? 1 : 0));
    return r;
}

Bytes Header(char kind, uint32_t address, const Bytes& data, uint32_t crcXor = 0) {
    // 0D is 13: three 4-byte words and the checksum.
    Bytes h{'S', static_cast<uint8_t>(kind), 0x0D};
    // The change goes in before the header's checksum is taken, so the header stays valid and only
    // the data fails its CRC.
    uint32_t crc = qvsim::FlashCrc32(data.data(), data.size()) ^ crcXor;
    for (uint32_t v : {address, static_cast<uint32_t>(data.size()), crc})
        for (int i = 3; i >= 0; --i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    uint32_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += h[i];
    h.push_back(static_cast<uint8_t>(~sum));
    return h;
}

Bytes Identity(char kind, uint8_t id, const std::string& version) {
    Bytes d{0x06, 0xF9, 0x60, 0x9F, static_cast<uint8_t>(kind), id};
    // With version "3.10" this comes to 6 + 4 + 1 + 3 = 14 bytes, which the written range in the
    // record test relies on.
    d.insert(d.end(), version.begin(), version.end());
    d.push_back(0);
    d.insert(d.end(), {'Q', 'V', 0});
    return d;
}

qvsim::PrinterProfile InMemoryMode() {
    qvsim::PrinterProfile p;
    p.extra["start_mode"] = "memory";
    p.extra["restart_ms"] = "20";
    p.extra["flash_size"] = "0x300000";
    return p;
}

TEST(SimFlash, RecordsAreCheckedWrittenAndEndInARestart) {
    PrinterModel m(InMemoryMode());
    const Bytes data{1, 2, 3, 4};
    EXPECT_EQ(Ask(m, Record('2', 0x1000, data, true)), (Bytes{'1', 0x01, 0x00}));   // checksum
    EXPECT_EQ(Ask(m, Bytes(256, 0x00)), (Bytes{'1', 0x01, 0x00}));                // zeros after a refusal
    // The flash ends at 0x300000, and four bytes from here would reach 0x300002.
    EXPECT_EQ(Ask(m, Record('2', 0x2FFFFE, data)), (Bytes{'1', 0x24, 0x00}));      // beyond the flash
    EXPECT_EQ(Ask(m, Record('2', 0x1000, data)), kOk81);
    EXPECT_EQ(Ask(m, Record('2', 0x1004, Identity('M', 0x42, "3.10"))), kOk81);
    // One byte before the record still reads FF, as unwritten flash does; the last byte, 06, is
    // the first of the identity.
    EXPECT_EQ(qvsim::ReadFlash(m, 0x0FFF, 6), (Bytes{0xFF, 1, 2, 3, 4, 0x06}));
    EXPECT_EQ(Ask(m, Record('8', 0, {})), kEnd);
    EXPECT_EQ(m.Mode(), qvsim::kModeRestarting);
    std::string version;
    m.EditProfile([&](qvsim::PrinterProfile& p) { version = p.mainVersion; });
    EXPECT_EQ(version, "3.10");
    // The identity starts where the first record ends, so the two merge into one range with an
    // exclusive end. The refused records leave no range.
    EXPECT_EQ(qvsim::FlashWrittenRanges(m), (std::map<uint32_t, uint32_t>{{0x1000, 0x1004 + 14}}));
}

TEST(SimFlash, BlocksAreCheckedByHeaderAndCrc) {
    PrinterModel m(InMemoryMode());
    const Bytes data(5000, 0x5A);
    Bytes bad = Header('A', 0x2000, data);
    // Byte 15 is the header's checksum, the last of its 16 bytes.
    bad[15] ^= 0xFF;
    EXPECT_EQ(Ask(m, bad), (Bytes{'1', 0x01, 0x00}));
    EXPECT_EQ(Ask(m, Header('A', 0x2000, Bytes(0x10001, 0))), (Bytes{'1', 0x22, 0x00}));   // over 64 KiB
    // 82 accepts a header, 84 a written block.
    EXPECT_EQ(Ask(m, Header('A', 0x2000, data, 1)), (Bytes{'1', 0x82, 0x00}));
    EXPECT_EQ(Ask(m, data), (Bytes{'1', 0x21, 0x00}));   // CRC of the data differs
    EXPECT_EQ(qvsim::ReadFlash(m, 0x2000, 1), (Bytes{0xFF}));
    // After the CRC failure the block starts over with its header.
    EXPECT_EQ(Ask(m, Header('A', 0x2000, data)), (Bytes{'1', 0x82, 0x00}));
    EXPECT_EQ(Ask(m, data), (Bytes{'1', 0x84, 0x00}));
    EXPECT_EQ(qvsim::ReadFlash(m, 0x2000, 5000), data);
    EXPECT_EQ(Ask(m, Header('Z', 0, Bytes{1})), (Bytes{'1', 0x22, 0x00}));   // a last header carries no data
    EXPECT_EQ(Ask(m, Header('Z', 0, {})), kEnd);
    EXPECT_EQ(qvsim::ReadFlashCounts(m).blocksWritten, 1u);
}

TEST(SimFlash, UploadSendsOneRecordPerAcknowledgement) {
    qvsim::PrinterProfile p = InMemoryMode();
    // Two bytes per record split the three bytes written below into a record of two and one of
    // one.
    p.extra["upload_record_bytes"] = "2";
    PrinterModel m(p);
    ASSERT_TRUE(qvsim::WriteFlash(m, 0x1000, {0xAB, 0xCD, 0xEF}));
    const Bytes request{0x1C, 0x2B, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    // The first record follows the acknowledgement directly. Its checksum: 06+00+10+00+AB+CD is
    // 18E, and the complement of 8E is 71.
    EXPECT_EQ(text(Ask(m, request)), "1\x81" "S206001000ABCD71");
    EXPECT_EQ(text(Ask(m, {0x81})), "S205001002EFF9");
    // With no data left, a further acknowledgement gets no answer and the mode stays as it was.
    EXPECT_EQ(Ask(m, {0x81}), Bytes{});
    EXPECT_EQ(m.Mode(), qvsim::kModeMemory);
}

}  // namespace

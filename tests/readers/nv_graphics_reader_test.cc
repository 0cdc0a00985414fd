/*
 * Runs TNVGraphicsReader::Read, which fetches a stored graphic from the printer, inflates it and
 * writes it as a BMP, either in mode '0' with binary framed replies or in mode '1' with
 * hexadecimal text. The conversation is fixed: request, first reply, ack, header, then an ack
 * before each data block, and a final sequence after success. Most tests queue the replies on the
 * rig's transport in that order and compare the traffic, file, console text or time-outs; the
 * larger image and two of the failures come from the simulator. Each failing step has its own
 * console text, which is how the tests tell where a read stopped.
 */
#include "readers/nv_graphics_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "nv_memory.h"
#include "readers/bmp_writer.h"
#include "comm/response_deadline.h"
#include "readers/hostile_line.h"
#include "readers/reader_rig.h"

namespace {

using qvtest::Ascii;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Fields;
using qvtest::ProgressCapture;
using qvtest::ReaderRig;

const Bytes kAck = {0x06};
const Bytes kFinish = {0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61, 0x00, 0x1D, 0x6A, 0x00};

// A five-byte head and then the data: two fixed bytes, the class, and the size with its low byte
// first, so 100 bytes give 64 00. The size has 16 bits, which limits one block to 65535 bytes.
// Because the length is given, the data may contain zero bytes.
Bytes Framed(uint8_t cls, const Bytes& data) {
    return Cat({'S', '"', cls, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)}, data);
}
// Carries no length; a zero byte ends the reply. Compressed data can itself contain zeros, so in
// this mode it has to travel as hexadecimal digits.
Bytes Text(uint8_t cls, const Bytes& data) {
    Bytes b = Cat({'7', '}', cls}, data);
    b.push_back(0);
    return b;
}
Bytes Compress(const Bytes& raw) {
    // n goes in as the room available and comes back as the length used, so the buffer is cut to
    // it afterwards. Tests put that length into the header text instead of a fixed number.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(n);
    return out;
}
std::string Hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}
// 06 00 is the count, low byte first, of the six bytes that follow it: 30, 46, the mode, 31 and
// the two key characters.
Bytes Request(char mode, char kc1, char kc2) {
    return {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x46, static_cast<uint8_t>(mode), 0x31, static_cast<uint8_t>(kc1),
            static_cast<uint8_t>(kc2)};
}
// A missing file reads as empty, so a comparison with an encoded BMP fails if nothing was written.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first reply's data as both modes accept it. ConsoleErrorPaths shows F13 in place of F12
// refused in mode '0', and 00 in place of 49 refused in mode '1'.
const Bytes kFirstData = Fields("F12|49|");
// Monochrome 10 x 2 (W = 16): row 0 = 0x81 0x00, row 1 = 0xFF 0x01.
const Bytes kMonoPlane = {0x81, 0x00, 0xFF, 0x01};

struct NVReader : ::testing::Test {
    void SetUp() override {
        path = (std::filesystem::temp_directory_path() /
                ("qvlnk-nv-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bmp"))
                   .string();
        // Removes a BMP left by an earlier run, which could otherwise pass for this run's result.
        std::remove(path.c_str());
    }
    void TearDown() override { std::remove(path.c_str()); }
    // The whole framed conversation for one image.
    void QueueFramed(const std::string& header, const Bytes& compressed) {
        rig.t->Queue(Framed('C', kFirstData));
        rig.t->Queue(Framed('C', Fields(header)));
        // Class '@' marks the last data block, here also the only one. A block with more to follow
        // has class 'A', as the text mode test shows.
        rig.t->Queue(Framed('@', compressed));
    }
    int32_t Read(char mode) {
        TNVGraphicsReader reader(rig.comm);
        // Empties the log so that its first entry is the one this read made, which TransferSetting
        // relies on.
        rig.t->settings.clear();
        testing::internal::CaptureStdout();
        int32_t r = reader.Read(mode, '1', '2', path.c_str());
        console = testing::internal::GetCapturedStdout();
        return r;
    }
    // The first setting the read handed to the transport: the transfer's.
    const COMM_SETTING& TransferSetting() {
        // Calling front() on an empty log would be undefined, so a missing setting is reported as
        // a failed check and a zeroed record is returned. It is static because the caller gets a
        // reference.
        static const COMM_SETTING none{};
        EXPECT_FALSE(rig.t->settings.empty());
        return rig.t->settings.empty() ? none : rig.t->settings.front();
    }
    ReaderRig rig;
    std::string path;
    std::string console;
};

TEST_F(NVReader, FramedMonochromeWritesTheBmpAndTheExactTraffic) {
    Bytes z = Compress(kMonoPlane);
    QueueFramed("S48|1|10|2|" + std::to_string(z.size()), z);
    ASSERT_EQ(Read('0'), NV_READ_MONOCHROME) << console;
    // Request, ack before the header, ack before the one block, final sequence.
    EXPECT_EQ(rig.t->written, Cat(Cat(Cat(Request('0', '1', '2'), kAck), kAck), kFinish));
    std::vector<uint8_t> grey(32, 255);
    // Bits run from the high one down, and a set bit is black. Row 0, 81 00, blackens dots 0 and
    // 7; row 1 starts at dot 16, where FF covers 16 to 23 and the last bit of 01 is dot 31. The
    // width of 10 is written as 16.
    for (int i : {0, 7, 16, 17, 18, 19, 20, 21, 22, 23, 31}) grey[i] = 0;
    EXPECT_EQ(ReadFile(path), TBmpWriter::Encode(16, 2, grey));
    // The transfer time-outs went to the serial transport: 2000 ms read, 4000 ms write at 19200.
    const COMM_SETTING& transfer = TransferSetting();
    EXPECT_EQ(transfer.ReadTimeoutMultiplier, 1u);
    EXPECT_EQ(transfer.ReadTimeoutConstant, 2000u);
    EXPECT_EQ(transfer.WriteTimeoutConstant, 4000u);
}

// The transfer's long time-outs stay with the transfer: after a read, good or
// failed, the serial port has the manager's own again (or every later drain
// waits 3 s a look), not the record's last fields, which belong to the last
// kind the manager set (50 ms a byte: 51 s a drain look).
TEST_F(NVReader, TheTransferTimeOutsAreRestoredOnEveryPath) {
    rig.comm.SetDefaultTimeouts();
    const COMM_SETTING before = rig.t->lastSetting;
    // The transfer sets a read multiplier of 1, so a manager value of 0 is needed for the
    // comparison below to show a real restore.
    ASSERT_EQ(before.ReadTimeoutMultiplier, 0u);
    Bytes z = Compress(kMonoPlane);
    const struct {
        const char* name;
        Bytes third;   // the reply after the header: the data block or a wrong one
        int32_t result;
    } cases[] = {{"success", Framed('@', z), NV_READ_MONOCHROME},
                 {"wrong class", Framed('B', z), NV_READ_FAILED},
                 {"silent", {}, NV_READ_FAILED}};
    for (const auto& c : cases) {
        rig.t->toRead.clear();
        // Each case needs its own log: the front entry must be this transfer's setting and the
        // back entry the restored one.
        rig.t->settings.clear();
        rig.t->Queue(Framed('C', kFirstData));
        rig.t->Queue(Framed('C', Fields("S48|1|10|2|" + std::to_string(z.size()))));
        // An empty third reply is not queued at all, so the printer falls silent after its header.
        if (!c.third.empty()) rig.t->Queue(c.third);
        TNVGraphicsReader reader(rig.comm);
        reader.nPollPauseMs = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(reader.Read('0', '1', '2', path.c_str()), c.result) << c.name;
        testing::internal::GetCapturedStdout();
        // At least two settings must have been made, one for the transfer and one to restore, or
        // front and back would be the same entry.
        ASSERT_GE(rig.t->settings.size(), 2u) << c.name;
        EXPECT_EQ(rig.t->settings.front().ReadTimeoutConstant, 2000u) << c.name;
        const COMM_SETTING& now = rig.t->settings.back();
        EXPECT_EQ(now.ReadTimeoutMultiplier, before.ReadTimeoutMultiplier) << c.name;
        EXPECT_EQ(now.ReadTimeoutConstant, before.ReadTimeoutConstant) << c.name;
        EXPECT_EQ(now.WriteTimeoutMultiplier, before.WriteTimeoutMultiplier) << c.name;
        EXPECT_EQ(now.WriteTimeoutConstant, before.WriteTimeoutConstant) << c.name;
    }
}

// BaudRate is an index, not a rate. Index 0 allows 64 s and each step up to 4 halves that, 64000 /
// 2^4 = 4000; index 7 gets 4 s as well, so the time-out does not keep shrinking.
TEST_F(NVReader, TransferWriteTimeOutFollowsTheBaudRate) {
    const struct {
        int32_t baud;
        uint32_t ms;
    } cases[] = {{0, 64000}, {1, 32000}, {2, 16000}, {3, 8000}, {4, 4000}, {7, 4000}};
    for (const auto& c : cases) {
        rig.t->toRead.clear();
        rig.comm.Setting.BaudRate = c.baud;
        Bytes z = Compress(kMonoPlane);
        QueueFramed("S48|1|10|2|" + std::to_string(z.size()), z);
        ASSERT_EQ(Read('0'), NV_READ_MONOCHROME);
        EXPECT_EQ(TransferSetting().WriteTimeoutConstant, c.ms) << c.baud;
    }
}

TEST_F(NVReader, TextModeMultiToneWithSplitBlocksAndMixedCaseHex) {
    // Multi-tone 8 x 1: four planes of one byte; dot 0 index 9 (planes 0 and 3).
    Bytes planes = {0x80, 0x00, 0x00, 0x80};
    Bytes z = Compress(planes);
    std::string hex = Hex(z);
    // Raises every third digit where it is a letter, so the text mixes both cases and the decoder
    // has to accept each.
    for (size_t i = 0; i < hex.size(); i += 3) hex[i] = static_cast<char>(std::toupper(hex[i]));
    rig.t->Queue(Text('C', kFirstData));
    rig.t->Queue({0x12});   // a status byte between replies is passed over
    rig.t->Queue(Text('C', Fields("S52|4|8|1|" + std::to_string(z.size()))));
    // There are two digits to a byte, so half equals z.size(). When that size is odd, the split
    // falls between the two digits of one byte, and the blocks have to be joined before decoding.
    size_t half = hex.size() / 2;
    rig.t->Queue(Text('A', Ascii(hex.substr(0, half))));
    rig.t->Queue(Text('@', Ascii(hex.substr(half))));
    ProgressCapture progress;
    ASSERT_EQ(Read('1'), NV_READ_MULTI_TONE) << console;
    std::vector<uint8_t> grey(8, 255);
    // Plane k adds 2^k to a dot's index, so planes 0 and 3 give 1 + 8 = 9, which is grey 86. The
    // other dots have index 0 and stay white.
    grey[0] = 86;
    EXPECT_EQ(ReadFile(path), TBmpWriter::Encode(8, 1, grey));
    // Acks: after the first reply, before each of the two blocks.
    EXPECT_EQ(rig.t->written, Cat(Cat(Cat(Cat(Request('1', '1', '2'), kAck), kAck), kAck), kFinish));
    // The transfer takes the first 900 steps, shared out by digits received: half of them gives
    // 450, all of them 900. The steps at 950 and 975 come after the last block.
    const std::vector<int32_t> expected = {static_cast<int32_t>(half * 900 / hex.size()), 900, 950, 975};
    EXPECT_EQ(ProgressCapture::Values(), expected);
}

// Each call breaks one rule: a mode other than '0' or '1', key characters just outside 20 to 7E,
// and a null path. All are refused before the request is sent, so a printer is never left waiting
// in the middle of a transfer.
TEST_F(NVReader, PreconditionsSendNothing) {
    TNVGraphicsReader reader(rig.comm);
    EXPECT_EQ(reader.Read('2', '1', '2', path.c_str()), 0);
    EXPECT_EQ(reader.Read('0', 0x1F, '2', path.c_str()), 0);
    EXPECT_EQ(reader.Read('0', '1', 0x7F, path.c_str()), 0);
    EXPECT_EQ(reader.Read('1', '1', '2', nullptr), 0);
    EXPECT_TRUE(rig.t->written.empty());
}

TEST_F(NVReader, ConsoleErrorPaths) {
    Bytes z = Compress(kMonoPlane);
    const std::string good = "S48|1|10|2|" + std::to_string(z.size());
    // Each case is right up to the step it breaks. The header past the limit has 65536 x 1025 =
    // 67,174,400 dots, one row of 65536 more than 64 Mi. The data that is too long exceeds the 3
    // bytes its header announces, while the data that is not zlib has the announced 4 bytes and
    // fails only when inflated.
    struct Case {
        const char* name;
        char mode;
        std::vector<Bytes> replies;
        const char* console;
    } cases[] = {
        {"class B", '0', {Framed('B', kFirstData)}, "File error2\n"},
        {"other key", '0', {Framed('C', Fields("F13|49|"))}, "File error3\n"},
        {"too long", '0', {Framed('C', Bytes(124, 'x'))}, "File error1\n"},
        {"text class B", '1', {Text('B', kFirstData)}, "Size error2\n"},
        {"text other key", '1', {Text('C', Fields("F12|00|"))}, "Size error3\n"},
        {"header class", '0', {Framed('C', kFirstData), Framed('D', Fields(good))}, "error 5\n"},
        {"header tone", '0', {Framed('C', kFirstData), Framed('C', Fields("S50|1|10|2|9"))}, "error 6\n"},
        {"header past limit", '0', {Framed('C', kFirstData), Framed('C', Fields("S48|1|65536|1025|9"))}, "error 6\n"},
        {"data class", '0', {Framed('C', kFirstData), Framed('C', Fields(good)), Framed('X', z)}, "error 7\n"},
        {"data too long", '0',
         {Framed('C', kFirstData), Framed('C', Fields("S48|1|10|2|3")), Framed('@', z)}, "error 7\n"},
        {"not zlib", '0',
         {Framed('C', kFirstData), Framed('C', Fields("S48|1|10|2|4")), Framed('@', Bytes{1, 2, 3, 4})}, "error 8\n"},
        // Mode '1' fails silently after the first reply.
        {"text header tone", '1', {Text('C', kFirstData), Text('C', Fields("S50|1|10|2|9"))}, ""},
        {"text bad hex", '1',
         {Text('C', kFirstData), Text('C', Fields("S48|1|10|2|2")), Text('@', Ascii("zz00"))}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A read that stops early can leave replies unread, which the next case would take for its
        // own. The log of sent bytes is emptied too, since the check below searches all of it.
        rig.t->toRead.clear();
        rig.t->written.clear();
        for (const Bytes& r : c.replies) rig.t->Queue(r);
        EXPECT_EQ(Read(c.mode), 0);
        EXPECT_EQ(console, c.console);
        // The final sequence only follows success.
        EXPECT_EQ(std::search(rig.t->written.begin(), rig.t->written.end(), kFinish.begin(), kFinish.end()),
                  rig.t->written.end());
    }
}

// A reply whose head comes at once and whose rest drips, a byte inside every
// 2 s, ends at its deadline instead of after the whole drip.
TEST_F(NVReader, FramedReplyThatDripsEndsAtItsDeadline) {
    // The head promises 100 bytes, which then arrive 1.5 s apart. Every gap is shorter than the 2
    // s read time-out, so only a deadline for the whole reply can end the read; all 100 bytes
    // would take about 148 s.
    rig.t->Queue({'S', '"', 'C', 100, 0});
    qvtest::HostileLine printer(rig, qvtest::HostileLine::Kind::Drip, 'F', 'F');
    const uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(Read('0'), NV_READ_FAILED);
    EXPECT_EQ(console, "Can not Read.\nFile error1\n");
    EXPECT_LT(printer.sent, 100u);
    // The budget covers the whole reply, 5 head bytes and 100 of data. The 50 ms allow for the
    // clock's coarseness, so the test also shows that the read does not give up early.
    EXPECT_GE(qvplatform::SteadyMillis() - t0 + 50, ResponseBudgetMs(105, 20000));
}

TEST_F(NVReader, SilentPrinterGivesTheFirstReplyError) {
    EXPECT_EQ(Read('0'), 0);
    // With nothing received the text is "Read error", whereas a reply that breaks off after its
    // head gives "Can not Read.".
    EXPECT_EQ(console, "Read error\nFile error1\n");
    EXPECT_EQ(Read('1'), 0);   // after the response reader's time-out
    EXPECT_EQ(console, "Size error1\n");
}

TEST_F(NVReader, UnwritableFileFailsWithFileOpenError) {
    Bytes z = Compress(kMonoPlane);
    QueueFramed("S48|1|10|2|" + std::to_string(z.size()), z);
    path = std::filesystem::temp_directory_path().string();   // a folder
    EXPECT_EQ(Read('0'), 0);
    // The file is opened only after the image has arrived, so the failure is reported as step 8.
    // The first message has no line end, which is why the two run together.
    EXPECT_EQ(console, "File open errorerror 8\n");
}

TEST_F(NVReader, HundredKilobyteImageArrivesInSeveralFramedBlocks) {
    qvsim::PrinterProfile profile;
    profile.extra["nv.R1"] = "mono,1024,800,random:7";
    qvsim::PrinterModel model(profile);
    rig.Attach(model);
    const qvsim::NvGraphic* g = qvsim::FindNvGraphic(model, 'R', '1');
    ASSERT_NE(g, nullptr);
    // Makes sure the graphic really exceeds the 65535 bytes of one block. Its 1024 x 800 dots take
    // 102,400 bytes raw, and random dots hardly compress.
    ASSERT_GT(g->compressed.size(), 100000u);
    TNVGraphicsReader reader(rig.comm);
    testing::internal::CaptureStdout();
    ASSERT_EQ(reader.Read('0', 'R', '1', path.c_str()), NV_READ_MONOCHROME);
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "");
    // Two data blocks (65535 + the rest): acks before header and each block.
    EXPECT_EQ(model.CommandCount("nv-ack"), 3u);
    Bytes bmp = ReadFile(path);
    // 54 bytes of headers and three bytes a dot. A row is 3072 bytes, already a multiple of 4, so
    // no padding is added.
    ASSERT_EQ(bmp.size(), 54u + 1024 * 3 * 800);
    for (uint32_t y = 0; y < 800; y += 37)
        for (uint32_t x = 0; x < 1024; x += 13) {
            uint8_t want = g->Bit(0, x, y) ? 0 : 255;
            // BMP rows are stored from the bottom up: image row 0 is the last in the file, at 54 +
            // 799 x 3072.
            ASSERT_EQ(bmp[54 + (799 - y) * 3072 + 3 * x], want) << x << "," << y;
        }
}

TEST_F(NVReader, WrongDataClassFromTheSimulatorFails) {
    qvsim::PrinterModel model;
    // Replies are counted from 0 in a fault: 0 is the first reply, 1 the header and 2 the data
    // block. The wrong class therefore appears only at the data step and gives error 7.
    ASSERT_TRUE(model.AddFaults("nv-class 2 B", nullptr));
    rig.Attach(model);
    TNVGraphicsReader reader(rig.comm);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader.Read('0', 'G', '1', path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error 7\n");
}

TEST_F(NVReader, SilentHeaderGivesError4) {
    qvsim::PrinterModel model;
    ASSERT_TRUE(model.AddFaults("nv-silent 1", nullptr));
    rig.Attach(model);
    TNVGraphicsReader reader(rig.comm);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reader.Read('0', 'G', '2', path.c_str()), 0);
    // "Read error" is also printed when the first reply is missing; the line after it tells that
    // the header was the step that failed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read error\nerror 4\n");
}

}  // namespace

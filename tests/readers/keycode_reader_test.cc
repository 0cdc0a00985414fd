/*
 * Checks how the key code list is fetched: one request, then blocks whose class says whether more
 * follow. Class 'A' is acknowledged with 0x06 and another block is read; '@' ends the list without
 * an acknowledgement. The tests script these blocks or use the simulated printer, then compare the
 * joined text, its length, the bytes sent and the progress values.
 */
#include "readers/keycode_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "keycode_store.h"
#include "readers/reader_rig.h"

namespace {

using qvtest::Ascii;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::ProgressCapture;
using qvtest::ReaderRig;

const Bytes kRequest = {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43};
// Sent when an expected block does not come; its answer is read and thrown away.
const Bytes kPrinterId = {0x1D, 0x49, 0x01};

Bytes Block(char cls, const std::string& text) {
    Bytes b = Cat({'7', 'r', static_cast<uint8_t>(cls)}, Ascii(text));
    b.push_back(0);
    return b;
}

// The length starts at -7 because a failed read must leave it alone. The default capacity of 64 is
// well below the real size of buffer, so bytes written past the capacity still land inside it and
// can be seen.
struct KeycodeReader : ::testing::Test {
    int32_t Read(size_t capacity = 64) {
        testing::internal::CaptureStdout();
        int32_t r = ReadKeycode(rig.comm, buffer, &length, capacity);
        console = testing::internal::GetCapturedStdout();
        return r;
    }
    ReaderRig rig;
    char buffer[256];
    int32_t length = -7;
    std::string console;
};

TEST_F(KeycodeReader, OneBlockWithoutAcknowledgement) {
    rig.t->Queue(Block('@', "ABCD"));
    ProgressCapture progress;
    ASSERT_EQ(Read(), KC_READ_OK);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(buffer, 4), "ABCD");
    EXPECT_EQ(rig.t->written, kRequest);
    // 100 comes once, then every block adds two values; two blocks end at 700.
    EXPECT_EQ(ProgressCapture::Values(), (std::vector<int32_t>{100, 400, 500}));
}

TEST_F(KeycodeReader, TwoBlocksWithOneAcknowledgementBetween) {
    rig.t->Queue(Block('A', "AB"));
    rig.t->Queue(Block('@', "CD"));
    ProgressCapture progress;
    ASSERT_EQ(Read(), KC_READ_OK);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(buffer, 4), "ABCD");
    EXPECT_EQ(rig.t->written, Cat(kRequest, {0x06}));
    EXPECT_EQ(ProgressCapture::Values(), (std::vector<int32_t>{100, 400, 500, 600, 700}));
}

TEST_F(KeycodeReader, UnknownClassFailsAtOnceWithoutThePrinterIdQuery) {
    rig.t->Queue(Block('B', "AB"));
    // The block did arrive, only its class is unknown, so neither an acknowledgement nor the query
    // goes out.
    EXPECT_EQ(Read(), KC_READ_FAILED);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(rig.t->written, kRequest);
}

TEST_F(KeycodeReader, MissingBlockSendsThePrinterIdQuery) {
    rig.t->Queue(Block('A', "AB"));
    rig.t->Queue({0x22});   // not a block
    rig.t->Queue({0x20});   // the answer to the query, discarded
    EXPECT_EQ(Read(), KC_READ_FAILED);
    EXPECT_EQ(rig.t->written, Cat(Cat(kRequest, {0x06}), kPrinterId));
    EXPECT_EQ(std::string(buffer, 2), "AB");   // what came stays
    EXPECT_EQ(length, -7);
    // An empty line proves that the query's answer was taken off it.
    EXPECT_TRUE(rig.t->toRead.empty());
}

TEST_F(KeycodeReader, SendFailureIsTold) {
    // The request has nine bytes, so a limit of 4 cuts it short.
    rig.t->nAcceptLimit = 4;
    EXPECT_EQ(Read(), KC_READ_FAILED);
    EXPECT_EQ(console, "Write64 Error\n");
}

TEST_F(KeycodeReader, ListLongerThanTheCapacityIsRefusedWithoutWritingPastIt) {
    std::memset(buffer, '#', sizeof buffer);
    rig.t->Queue(Block('A', "ABCDEF"));
    rig.t->Queue(Block('@', "GHIJ"));   // 10 bytes in all, room for 8
    EXPECT_EQ(Read(8), KC_READ_FAILED);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(std::string(buffer, 6), "ABCDEF");
    // The second block is refused whole: two of its bytes would still have fit, yet none is
    // copied.
    for (size_t i = 6; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
    // Exactly full is fine.
    rig.t->toRead.clear();
    rig.t->Queue(Block('A', "ABCDEF"));
    rig.t->Queue(Block('@', "GH"));
    ASSERT_EQ(Read(8), KC_READ_OK);
    EXPECT_EQ(length, 8);
}

TEST_F(KeycodeReader, ProgressOfALongListStaysWithinAThousand) {
    // 10 blocks would count up to 2300 by the steps alone.
    for (int i = 0; i < 9; ++i) rig.t->Queue(Block('A', "AB"));
    rig.t->Queue(Block('@', "CD"));
    ProgressCapture progress;
    ASSERT_EQ(Read(), KC_READ_OK);
    const std::vector<int32_t>& v = ProgressCapture::Values();
    // One value for the request and two for each of the 10 blocks.
    ASSERT_EQ(v.size(), 21u);
    EXPECT_EQ(v[1], 400);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_LE(v[i], 1000) << i;
        if (i > 0) {
            EXPECT_GE(v[i], v[i - 1]) << i;
        }
    }
}

TEST_F(KeycodeReader, SimulatorListsItsGraphicsInSeveralBlocks) {
    qvsim::PrinterProfile profile;
    profile.extra["keycode_extra"] = "40";
    profile.extra["keycode_block_chars"] = "30";
    qvsim::PrinterModel model(profile);
    rig.Attach(model);
    char big[512];
    testing::internal::CaptureStdout();
    ASSERT_EQ(ReadKeycode(rig.comm, big, &length, sizeof big), KC_READ_OK);
    testing::internal::GetCapturedStdout();
    std::string list = qvsim::KeycodeList(model);
    ASSERT_EQ(list.substr(0, 4), "G1G2");
    EXPECT_EQ(std::string(big, static_cast<size_t>(length)), list);
    // The division rounds up to the number of blocks, and the last one is not acknowledged: 84
    // characters would make 3 blocks and 2 acknowledgements.
    EXPECT_EQ(model.CommandCount("keycode-ack"), (list.size() + 29) / 30 - 1);
}

}  // namespace

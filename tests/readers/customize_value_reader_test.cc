/*
 * Runs ReadCustomizeValue and ReadCustomizeValueII against either the printer simulator or replies
 * scripted on the rig's transport, then checks the filled record, the command file, the console
 * text, the progress values and the bytes sent. A scripted test must queue its replies in the
 * order the reader asks: top logo, bottom logo, extension, watermark (first variant only), then
 * one reply for each value code asked. The fixture starts with a record full of 77, so a field the
 * reader left alone differs from one it set to 0 or -1. Several tests pin which failures end the
 * read and which cost only their own step.
 */
#include "readers/customize_value_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "customize_store.h"
#include "readers/customize_expected.h"
#include "comm/response_reader.h"
#include "readers/hostile_line.h"
#include "readers/reader_rig.h"

namespace {

using qvtest::Ascii;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Fields;
using qvtest::ProgressCapture;
using qvtest::ReaderRig;

// Listed in the order the codes are asked; kSlot, the scripted replies and the progress steps all
// use the same index. Index 3, code 07, is asked only of a Thai printer.
const uint8_t kCodes[28] = {0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x61, 0x62, 0x64, 0x65, 0x66, 0x67, 0x68,
                            0x69, 0x6F, 0x70, 0x75, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x0B};
// Record slot of each code index, -1 for codes kept in the file only.
const int kSlot[28] = {0, 1, 2, 3, 4, 5, -1, 6, 7, -1, 8, 9, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 16};

const Bytes kHead = {0x00, 0x00, 0x00, 0x00, 0x1B, 0x40, 0x1B, 0x3D, 0x01, 0x1D, 0x61, 0x00};
// Opens the value part. It repeats the 12 bytes of kHead and adds eight more, so with no setting
// parts in between the file starts with 12 + 20 fixed bytes.
const Bytes kValuesHead = {0x00, 0x00, 0x00, 0x00, 0x1B, 0x40, 0x1B, 0x3D, 0x01, 0x1D,
                           0x61, 0x00, 0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
// Closes the value part; it is missing from the file when the value loop breaks off early.
const Bytes kEnd = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};

// Adds the zero byte that ends a reply on the line. Without it the next queued reply would run
// into this one.
Bytes Block(const Bytes& b) {
    Bytes out = b;
    out.push_back(0);
    return out;
}
// Gives an empty result, not an error, when the file cannot be opened.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// 77 is none of the numbers these tests expect from a successful or a refused step, so finding it
// afterwards proves that the reader did not write the field.
CUSTOMIZE_VALUE Sentinel() {
    CUSTOMIZE_VALUE v;
    v.nTopLogo = v.nBottomLogo = v.nWatermark = 77;
    for (int32_t& e : v.nExtension) e = 77;
    for (int32_t& x : v.nValue) x = 77;
    return v;
}

struct CustomizeReader : ::testing::Test {
    void SetUp() override {
        // The test's own name is part of the file name, so two tests of this fixture never share a
        // command file.
        path = (std::filesystem::temp_directory_path() /
                ("qvlnk-cv-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin"))
                   .string();
    }
    void TearDown() override { std::remove(path.c_str()); }
    // Captures the console only around the call, which keeps the reader's messages apart from the
    // test framework's output. With first set to false the second variant runs, which asks for no
    // watermark.
    int32_t Read(bool first = true) {
        testing::internal::CaptureStdout();
        int32_t r = first ? ReadCustomizeValue(rig.comm, &value, path.c_str())
                          : ReadCustomizeValueII(rig.comm, &value, path.c_str(), 1);
        console = testing::internal::GetCapturedStdout();
        return r;
    }
    // The four setting replies and a value reply for every code asked.
    void QueueSettings(const Bytes& top, const Bytes& bottom, const Bytes& ext, const Bytes* watermark) {
        rig.t->Queue(Block(top));
        rig.t->Queue(Block(bottom));
        rig.t->Queue(Block(ext));
        // Pass null for the second variant: it does not ask for the watermark, so a reply queued
        // here would be taken as the answer to the first value code.
        if (watermark) rig.t->Queue(Block(*watermark));
    }
    void QueueValues(bool thai) {
        for (int i = 0; i < 28; ++i) {
            // Code 07 gets no reply unless it is asked, or every later reply would answer the
            // wrong request. The values are index + 1: code 05 at index 1 is answered with "7'5",
            // 1F, "2".
            if (i == 3 && !thai) continue;
            rig.t->Queue(Block(Cat({'7', '\''}, Fields(std::to_string(kCodes[i]) + "|" + std::to_string(i + 1)))));
        }
    }
    ReaderRig rig;
    CUSTOMIZE_VALUE value = Sentinel();
    std::string path;
    std::string console;
};

TEST_F(CustomizeReader, FullReadFromTheSimulatorMatchesTheCommandFileByteForByte) {
    qvsim::PrinterModel model;
    rig.Attach(model);
    ProgressCapture progress;
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(ReadFile(path), qvtest::DefaultCustomizeFile(true));

    EXPECT_EQ(value.nTopLogo, 1);
    EXPECT_EQ(value.nBottomLogo, 0);
    EXPECT_EQ(value.nWatermark, 1);
    // The extension is kept as character codes, '1' to '5', not as the numbers 1 to 5.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(value.nExtension[i], 0x31 + i);
    for (int i = 0; i < 28; ++i)
        if (kSlot[i] >= 0) {
            // The simulator answers each code with ten times its number, so code 05 gives 50 in
            // slot 1. Slot 3 belongs to code 07, which was not asked, and is set to -1 instead of
            // keeping its 77.
            EXPECT_EQ(value.nValue[kSlot[i]], i == 3 ? -1 : kCodes[i] * 10) << "code index " << i;
        }
    EXPECT_EQ(model.CommandCount("customize-value"), 27u);
    EXPECT_EQ(console, "BottomLogo Success\nExtension Success\nWatermark Success\nCustomizeValue Success\n");

    std::vector<int32_t> want = {50, 100, 150, 200};
    // Each code index adds 28, and the skipped code 07 still counts as a step. The first code
    // reports 228 and the last 200 + 28 x 28 = 984.
    for (int i = 0; i < 28; ++i) want.push_back(200 + 28 * (i + 1));
    EXPECT_EQ(ProgressCapture::Values(), want);
    EXPECT_EQ(*std::max_element(want.begin(), want.end()), 984);
}

TEST_F(CustomizeReader, ThaiPrinterIsAskedForCode07) {
    qvsim::PrinterProfile profile;
    profile.language = CV_THAI_LANGUAGE;
    qvsim::PrinterModel model(profile);
    rig.Attach(model);
    // The language is set on both sides, in the simulator's profile and in the comm object. Code
    // 07 is then the 28th request, and its value 7 x 10 = 70 goes into the file as the bytes 46
    // 00, low byte first.
    rig.comm.szLanguage = CV_THAI_LANGUAGE;
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(model.CommandCount("customize-value"), 28u);
    EXPECT_EQ(value.nValue[3], 70);
    EXPECT_TRUE(Contains(ReadFile(path), {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x07, 70, 0}));
}

TEST_F(CustomizeReader, SecondVariantWritesNoWatermarkAndKeepsItsField) {
    // The fourth character tells which setting the reply is for: '0' top logo, '1' bottom logo,
    // '2' extension. A logo reply that stops there means no logo and gives 0. In the extension
    // reply the stored characters start after the second '2' of "22".
    QueueSettings(Ascii("7H20"), Ascii("7H21"), Ascii("7H22212345"), nullptr);
    QueueValues(false);
    ProgressCapture progress;
    ASSERT_EQ(Read(false), 1);
    EXPECT_EQ(value.nWatermark, 77);
    Bytes file = ReadFile(path);
    EXPECT_FALSE(Contains(file, {0x1C, 0x28, 0x45, 0x02, 0x00, 0x20, 0x30}));
    EXPECT_FALSE(Contains(rig.t->written, {0x1C, 0x28, 0x45, 0x02, 0x00, 0x47, 0x02}));
    // None-forms of both logos.
    EXPECT_TRUE(Contains(file, {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x30, 0x43, 0x4C, 0x52}));
    EXPECT_EQ(value.nTopLogo, 0);
    EXPECT_EQ(ProgressCapture::Values()[2], 150);
    // The watermark's step is still reported although nothing was asked, so both variants reach
    // 200 before the first value code.
    EXPECT_EQ(ProgressCapture::Values()[3], 200);
    EXPECT_EQ(ProgressCapture::Values().back(), 984);
    for (int32_t p : ProgressCapture::Values()) EXPECT_LE(p, 984);
}

TEST_F(CustomizeReader, ValueReplyGivesItsBytesAndRecord) {
    // 37 27 "5" 1F "300" -> 1D 28 45 04 00 05 05 2C 01, value 300.
    QueueSettings(Ascii("7H20"), Ascii("7H21"), Ascii("7H22212345"), nullptr);
    rig.t->Queue(Block(Fields("7'3|1")));
    rig.t->Queue(Block(Fields("7'5|300")));
    // A bare "7" is accepted as "no value": the slot becomes -1 and the loop goes on, unlike a
    // reply that has a value but lacks its separator.
    rig.t->Queue(Block(Ascii("7")));   // code 06: a reply without value
    // Starts at index 4 because code 07, index 3, is not asked. That makes 3 + 24 = 27 replies for
    // 27 requests.
    for (int i = 4; i < 28; ++i) rig.t->Queue(Block(Fields("7'1|1")));
    ASSERT_EQ(Read(false), 1);
    EXPECT_EQ(value.nValue[1], 300);
    EXPECT_EQ(value.nValue[2], -1);
    EXPECT_EQ(value.nValue[3], -1);   // code 07 not asked
    EXPECT_TRUE(Contains(ReadFile(path), {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05, 0x05, 0x2C, 0x01}));
    EXPECT_FALSE(Contains(rig.t->written, {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06, 0x07}));
}

TEST_F(CustomizeReader, FailedStepsLeaveTheirFieldsAndFilePartsOut) {
    const Bytes watermarkNoSep = Ascii("7I22abcde300");
    QueueSettings(Ascii("7H202ab"),          // set, but cut before the logo bytes
                  Ascii("7X212abc"),         // wrong beginning
                  Ascii("7H222abc"),         // too short
                  &watermarkNoSep);          // P without its 1F
    QueueValues(false);
    // The result is 1 although all four settings fail: each failure skips its own field and file
    // part, and the value codes are still asked.
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(value.nTopLogo, 77);
    EXPECT_EQ(value.nBottomLogo, 77);
    EXPECT_EQ(value.nExtension[0], 77);
    EXPECT_EQ(value.nWatermark, 77);
    EXPECT_EQ(console,
              "Error [TopLogo]\nBottomLogo Error\nError [BottomLogo]\nExtension Error\nError [Extension]\n"
              "Watermark Error\nError [Watermark]\nCustomizeValue Success\n");
    // The file holds the head and the value part only.
    Bytes file = ReadFile(path);
    EXPECT_TRUE(std::equal(kHead.begin(), kHead.end(), file.begin()));
    // The value part follows kHead directly, at offset 12, which shows that no failed setting left
    // bytes in between.
    EXPECT_TRUE(std::equal(kValuesHead.begin(), kValuesHead.end(), file.begin() + kHead.size()));
}

TEST_F(CustomizeReader, MalformedValueEndsTheLoopWithoutTheEndSequence) {
    QueueSettings(Ascii("7H20"), Ascii("7H21"), Ascii("7H22212345"), nullptr);
    rig.t->Queue(Block(Fields("7'3|1")));
    rig.t->Queue(Block(Ascii("7'5 300")));   // no 1F
    ProgressCapture progress;
    // The broken reply does not turn the result into 0; only the console text and the missing end
    // sequence show it. Slot 1 keeps 77, not -1, and progress stops at 200 + 28 = 228, the step of
    // the one good code.
    ASSERT_EQ(Read(false), 1);
    EXPECT_EQ(value.nValue[0], 1);
    EXPECT_EQ(value.nValue[1], 77);
    EXPECT_FALSE(Contains(ReadFile(path), kEnd));
    EXPECT_NE(console.find("CustomizeValue Error\nError [CustomizeValue]\n"), std::string::npos);
    EXPECT_EQ(ProgressCapture::Values().back(), 228);
}

TEST_F(CustomizeReader, WithoutACommandFileTheRecordIsStillFilled) {
    qvsim::PrinterModel model;
    rig.Attach(model);
    path = std::filesystem::temp_directory_path().string();   // a folder: not creatable
    testing::internal::CaptureStdout();
    ASSERT_EQ(ReadCustomizeValue(rig.comm, &value, path.c_str()), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(value.nTopLogo, 1);
    EXPECT_EQ(value.nValue[0], 30);
    // TearDown removes whatever path names, so it must no longer name the temporary folder.
    path = "/nonexistent-never-removed";
}

// A printer that streams instead of answering: nothing more is asked once a
// reply overran its buffer, and no reply at all is a failed read.
TEST_F(CustomizeReader, StreamingPrinterEndsTheReadAndNoReplyIsAFailure) {
    const Bytes kTopLogoRequest = {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x30};
    const Bytes kBottomLogoRequest = {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x31};
    struct Case {
        bool topAnswered;
        int32_t result;
        Bytes written;
    };
    // Without any answer the first overrun gives 0 after one request. With the top logo answered,
    // the overrun comes at the bottom logo: the result is 1, and neither the extension nor any
    // value code is asked.
    for (const Case& c : {Case{false, 0, kTopLogoRequest}, Case{true, 1, Cat(kTopLogoRequest, kBottomLogoRequest)}}) {
        SCOPED_TRACE(c.topAnswered);
        rig.t->written.clear();
        // The endless run can leave unread bytes behind, which would otherwise come before the
        // next case's queued reply.
        rig.t->toRead.clear();
        value = Sentinel();
        if (c.topAnswered) rig.t->Queue(Block(Ascii("7H20")));
        qvtest::HostileLine printer(rig, qvtest::HostileLine::Kind::Endless);
        EXPECT_EQ(Read(), c.result);
        EXPECT_EQ(rig.t->written, c.written);
        EXPECT_EQ(value.nTopLogo, c.topAnswered ? 0 : 77);
        // Bounds what the reader takes from a line that never pauses to two replies' worth of
        // buffer and overrun allowance.
        EXPECT_LE(printer.sent, 2u * (TCustomizeValueReader::kReplyMax + QV_RESPONSE_OVERRUN_MAX));
    }
}

// A reply longer than the 1024-byte buffer that does end fails its own step
// only: the printer answered, and the steps after it are asked as usual.
TEST_F(CustomizeReader, AnOverlongReplyThatEndsFailsOnlyItsStep) {
    Bytes longLogo = Ascii("7H202");
    // 1100 bytes plus the closing zero pass the buffer, while the beginning is that of a set logo.
    // The length alone makes the step fail.
    longLogo.resize(1100, 'x');
    QueueSettings(longLogo, Ascii("7H21"), Ascii("7H22212345"), nullptr);
    QueueValues(false);
    ASSERT_EQ(Read(false), 1);
    EXPECT_EQ(value.nTopLogo, 77);
    EXPECT_EQ(value.nBottomLogo, 0);
    EXPECT_EQ(value.nExtension[0], '1');
    EXPECT_EQ(value.nValue[0], 1);
    // rfind with position 0 can match only at the start, so this compares the beginning of the
    // console text.
    EXPECT_EQ(console.rfind("Error [TopLogo]\nBottomLogo Success\nExtension Success\n", 0), 0u) << console;
    EXPECT_TRUE(Contains(ReadFile(path), kEnd));
}

TEST_F(CustomizeReader, MissingArgumentsReadNothing) {
    EXPECT_EQ(ReadCustomizeValue(rig.comm, nullptr, path.c_str()), 0);
    // A null path is refused before anything is sent, whereas a path that cannot be created still
    // lets the record be filled.
    EXPECT_EQ(ReadCustomizeValueII(rig.comm, &value, nullptr, 0), 0);
    EXPECT_TRUE(rig.t->written.empty());
}

}  // namespace

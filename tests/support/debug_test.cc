/*
 * Drives TDebug through its two inputs, Print for formatted text and Trace for blocks of
 * transferred bytes, and compares the output exactly. Output can go to the message callback,
 * recorded by MessageCapture, and to the stream in fpLog, read back through LogFile. SetLevel
 * filters text and compact trace lines, but not full dumps. SetMode picks the trace form and the
 * stream's exclusions, and a nonzero first argument also zeroes the offsets and the sequence
 * number. Most tests therefore start with SetMode(1, ...), so their output begins at [1].
 */
#include "support/debug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/message_capture.h"

namespace {

// A log stream the test can read back.
struct LogFile {
    LogFile() : fp(std::tmpfile()) {}
    // Flushes first so that buffered text is included, and reads from the start, so each call
    // returns the whole log and not just what is new.
    std::string Contents() {
        std::fflush(fp);
        std::rewind(fp);
        std::string s;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
        // Back to the end, so that whatever is logged next is appended.
        std::fseek(fp, 0, SEEK_END);
        return s;
    }
    FILE* fp;
};

// Twenty bytes fill one dump row of 16 and leave a short row of 4. The values sit on the edges of
// what the text column shows: 30 to 7E appear as characters, while 20, 2F, 7F and 80 become dots.
const std::vector<uint8_t> kTwenty = {0x1B, 0x40, 0x20, 0x2F, 0x30, 0x39, 0x41, 0x7E, 0x7F, 0x80,
                                      0xFF, 0x00, 0x0A, 0x53, 0x32, 0x61, 0x62, 0x63, 0x64, 0x65};

// The comparison is inclusive: at level 10 a message of level 10 passes and 20 does not; at level
// 0 only the level 0 message gets through.
TEST(DebugLog, LevelDecidesWhatPasses) {
    MessageCapture cap;
    TDebug d;
    EXPECT_EQ(d.GetLevel(), 10);
    d.Print(20, "detail %d\n", 1);
    EXPECT_EQ(cap.Text(), "");
    d.Print(10, "step %d\n", 2);
    EXPECT_EQ(cap.Text(), "step 2\n");
    d.SetLevel(0);
    d.Print(1, "trace\n");
    d.Print(0, "zero\n");
    EXPECT_EQ(cap.Text(), "step 2\nzero\n");
}

TEST(DebugLog, PrintCutsTo511AndDoesNotReinterpret) {
    MessageCapture cap;
    TDebug d;
    std::string longText(600, 'x');
    d.Print(10, "%s", longText.c_str());
    ASSERT_EQ(cap.Calls().size(), 1u);
    EXPECT_EQ(cap.Calls()[0], std::string(511, 'x'));
    cap.Clear();
    // The argument holds percent signs of its own; they must come out as they are, since
    // formatting happens once.
    d.Print(10, "%s", "100%d %s\n");
    EXPECT_EQ(cap.Text(), "100%d %s\n");
}

TEST(DebugLog, WithoutSinksEverythingIsDropped) {
    TDebug d;
    d.SetLevel(40);
    d.SetMode(1, 1);
    d.Print(10, "nobody listens\n");
    d.Trace(kTwenty.data(), 20, 1);
    // Offsets advance even when there is no callback and no stream to write to.
    EXPECT_EQ(d.nWriteOffset, 20u);
}

TEST(DebugLog, SetModeCodes) {
    // Expected state after each code. Code 3 acts as 2, while 4 and -1 switch tracing off. Codes
    // 10 to 13 set one flag each and leave the trace mode alone, hence the 1 in their rows.
    struct Case { int32_t code; int32_t trace; int32_t o10, o11, noText, noTrace; };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {2, 2, 0, 0, 0, 0}, {3, 2, 0, 0, 0, 0},
        {4, 0, 0, 0, 0, 0}, {10, 1, 1, 0, 0, 0}, {11, 1, 0, 1, 0, 0}, {12, 1, 0, 0, 1, 0},
        {13, 1, 0, 0, 0, 1}, {-1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TDebug d;
        d.SetMode(0, 1);   // full dump first: codes 10..13 keep it
        d.nWriteOffset = 5;
        d.nReadOffset = 6;
        d.nSequence = 7;
        d.SetMode(0, c.code);
        EXPECT_EQ(d.nTraceMode, c.trace);
        EXPECT_EQ(d.bOption10, c.o10);
        EXPECT_EQ(d.bOption11, c.o11);
        EXPECT_EQ(d.bNoFileText, c.noText);
        EXPECT_EQ(d.bNoFileTrace, c.noTrace);
        EXPECT_EQ(d.nWriteOffset, 5u);
        EXPECT_EQ(d.nSequence, 7);
        // The same code with a nonzero first argument: now the counters go back to zero.
        d.SetMode(1, c.code);
        EXPECT_EQ(d.nWriteOffset, 0u);
        EXPECT_EQ(d.nReadOffset, 0u);
        EXPECT_EQ(d.nSequence, 0);
    }
}

TEST(Trace, FullDumpIsByteExact) {
    MessageCapture cap;
    TDebug d;
    d.SetMode(1, 1);
    d.Trace(kTwenty.data(), 20, 1);
    EXPECT_EQ(cap.Text(),
              "[1] Write 20\n"
              "  00000000  1B 40 20 2F 30 39 41 7E  7F 80 FF 00 0A 53 32 61  .@..09A~ .....S2a\n"
              "  00000010  62 63 64 65                                       bcde             \n");
    EXPECT_EQ(d.nWriteOffset, 20u);
    EXPECT_EQ(d.nReadOffset, 0u);

    // Offsets run on per direction; the sequence is shared.
    cap.Clear();
    d.Trace(kTwenty.data() + 4, 2, 0);
    // The earlier write covered 20 bytes, so this one is labelled 00000014, hexadecimal for 20,
    // although a read came in between.
    d.Trace(kTwenty.data() + 6, 1, 1);
    EXPECT_EQ(cap.Text(),
              "[2] Read 2\n"
              "  00000000  30 39                                             09               \n"
              "[3] Write 1\n"
              "  00000014  41                                                A                \n");
    EXPECT_EQ(d.nReadOffset, 2u);
    EXPECT_EQ(d.nWriteOffset, 21u);
}

TEST(Trace, FullDumpReachesTheSinkWhateverTheLevel) {
    MessageCapture cap;
    TDebug d;
    d.SetLevel(0);
    d.SetMode(1, 1);
    d.Trace(kTwenty.data(), 3, 0);
    EXPECT_EQ(cap.Text(),
              "[1] Read 3\n"
              "  00000000  1B 40 20                                          .@.              \n");
}

TEST(Trace, NothingWhenOffOrEmpty) {
    MessageCapture cap;
    TDebug d;
    // A high level, so that silence here cannot come from the level filter.
    d.SetLevel(40);
    d.Trace(kTwenty.data(), 20, 1);   // mode 0
    d.SetMode(1, 2);
    d.Trace(kTwenty.data(), 0, 1);
    d.Trace(nullptr, 5, 1);
    EXPECT_EQ(cap.Text(), "");
    EXPECT_EQ(d.nSequence, 0);
    EXPECT_EQ(d.nWriteOffset, 0u);
}

TEST(Trace, CompactLines) {
    // A 22-byte S3 record, a 3-byte read, a 5-byte read, a 20-byte plain write.
    std::vector<uint8_t> s3 = {'S', '3'};
    for (int i = 2; i < 22; ++i) s3.push_back(static_cast<uint8_t>(i * 16 + 1));
    const uint8_t status[3] = {0x14, 0x00, 0x0F};
    const uint8_t five[5] = {0x81, 0x82, 0x84, 0x00, 0x7F};

    MessageCapture cap;
    TDebug d;
    d.SetMode(1, 3);
    d.SetLevel(1);
    d.Trace(s3.data(), 22, 1);
    d.Trace(status, 3, 0);
    d.Trace(five, 5, 0);
    d.Trace(kTwenty.data(), 20, 1);
    // The header gives the full length, but the bytes shown are cut. The S3 line stops after the
    // block's first 16 bytes: the two type characters, then 21, then groups of four up to F1. The
    // plain write shows 18 of its 20 bytes. The 3-byte read ends without a newline, so the next
    // entry continues on its line.
    EXPECT_EQ(cap.Text(),
              "[1] Write 00022  [S3]  21 31415161 718191A1 B1C1D1E1 F1\n"
              "[2] Read  00003        14 00 0F     "
              "[3] Read  00005        81 82 84 00 7F     \n"
              "[4] Write 00020        1B40202F3039417E7F80FF000A5332616263\n");
    EXPECT_EQ(d.nWriteOffset, 42u);   // every chunk counted, shown or not
    EXPECT_EQ(d.nReadOffset, 8u);
    EXPECT_EQ(d.nSequence, 4);
}

TEST(Trace, CompactLinesObeyTheLevel) {
    MessageCapture cap;
    TDebug d;
    d.SetMode(1, 2);
    d.SetLevel(0);
    d.Trace(kTwenty.data(), 20, 1);
    EXPECT_EQ(cap.Text(), "");
    // The level hides the line but not the count, so offsets stay right if the level is raised
    // later.
    EXPECT_EQ(d.nWriteOffset, 20u);
}

// The length passed in is the limit, not the array: in the second call the next byte in memory is
// '7', and reading it would wrongly print [S7].
TEST(Trace, ShortSRecordsStayInsideTheBlock) {
    MessageCapture cap;
    TDebug d;
    d.SetMode(1, 2);
    d.SetLevel(1);
    const uint8_t s[4] = {'S', '7', 0xAB, 0xCD};
    d.Trace(s, 4, 1);
    d.Trace(s, 1, 1);   // a lone "S": no record type to show
    EXPECT_EQ(cap.Text(),
              "[1] Write 00004  [S7]  AB CD\n"
              "[2] Write 00001        53\n");
}

TEST(DebugLog, LogStreamRules) {
    MessageCapture cap;
    LogFile log;
    // On the heap, so that it can be deleted before the stream is closed.
    auto* d = new TDebug();
    d->fpLog = log.fp;
    d->SetLevel(30);
    d->SetMode(1, 2);
    const uint8_t b[2] = {0x41, 0x42};

    d->Print(10, "text\n");
    d->Trace(b, 2, 1);
    EXPECT_EQ(log.Contents(), "text\n[1] Write 00002        4142\n");

    // Code 12: non-trace text stays out of the stream; mode and counters stay.
    d->SetMode(0, 12);
    EXPECT_EQ(d->nTraceMode, 2);
    EXPECT_EQ(d->nSequence, 1);
    d->Print(10, "hidden\n");
    d->Trace(b, 2, 1);
    EXPECT_EQ(log.Contents(), "text\n[1] Write 00002        4142\n[2] Write 00002        4142\n");

    // Code 13: the trace stays out as well, in the full form too.
    d->SetMode(0, 13);
    // Switching to full dumps with the first argument 0 keeps both exclusions, so neither the dump
    // nor the text below reaches the stream.
    d->SetMode(0, 1);
    d->Trace(b, 2, 1);
    d->Print(1, "level one\n");
    EXPECT_EQ(log.Contents(), "text\n[1] Write 00002        4142\n[2] Write 00002        4142\n");
    // The sink saw everything.
    EXPECT_NE(cap.Text().find("hidden\n"), std::string::npos);
    EXPECT_NE(cap.Text().find("[3] Write 2\n"), std::string::npos);
    EXPECT_NE(cap.Text().find("level one\n"), std::string::npos);
    d->fpLog = nullptr;   // the test closes its own stream
    delete d;
    std::fclose(log.fp);
}

TEST(DebugLog, FormatThousands) {
    struct Case { int64_t n; const char* text; };
    const Case cases[] = {
        {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {123456, "123,456"},
        {1234567, "1,234,567"}, {2147483647, "2,147,483,647"},
    };
    for (const Case& c : cases) {
        // The caller supplies the buffer. 32 bytes hold any int64_t: 19 digits, 6 commas, a sign
        // and the terminator make 27.
        char out[32];
        TDebug::FormatThousands(c.n, out);
        EXPECT_STREQ(out, c.text) << c.n;
    }
}

}  // namespace

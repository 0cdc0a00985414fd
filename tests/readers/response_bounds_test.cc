// Every reply has an overall deadline and a bound on what it may run past
// its buffer: a printer that streams or drips cannot hold a read.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/response_deadline.h"
#include "comm/response_reader.h"
#include "platform/clock.h"
#include "readers/hostile_line.h"
#include "readers/reader_rig.h"

namespace {

using qvtest::ReaderRig;

using qvtest::HostileLine;

struct ResponseBounds : ::testing::Test {
    int32_t Read(int32_t size) {
        buf.assign(static_cast<size_t>(size), 0xEE);
        const uint64_t t0 = qvplatform::SteadyMillis();
        int32_t kind = reader.ReadResponse(buf.data(), size, &len);
        ms = qvplatform::SteadyMillis() - t0;
        return kind;
    }
    ReaderRig rig;
    TResponseReader reader{rig.comm};
    std::vector<uint8_t> buf;
    int32_t len = -1;
    uint64_t ms = 0;
};

TEST_F(ResponseBounds, EndlessBlockEndsAfterABoundedOverrun) {
    HostileLine printer(rig, HostileLine::Kind::Endless);
    EXPECT_EQ(Read(128), RESPONSE_NONE);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(reader.LastEnd(), TResponseReader::End::Overflow);
    EXPECT_LE(printer.sent, 128u + QV_RESPONSE_OVERRUN_MAX);
    EXPECT_GT(printer.sent, 128u);
}

TEST_F(ResponseBounds, OverlongBlockThatEndsSoonIsReadToItsEnd) {
    // The rest is taken off the line so the next reply starts clean.
    std::vector<uint8_t> block(300, 0x41);
    block[0] = 0x5F;
    block.push_back(0);
    rig.t->Queue(block);
    rig.t->Queue({0x12});
    EXPECT_EQ(Read(128), RESPONSE_NONE);
    EXPECT_EQ(reader.LastEnd(), TResponseReader::End::TooLong);
    EXPECT_EQ(Read(128), RESPONSE_REALTIME_STATUS);
    EXPECT_EQ(reader.LastEnd(), TResponseReader::End::Complete);
}

TEST_F(ResponseBounds, DrippingBlockEndsAtItsDeadline) {
    HostileLine printer(rig, HostileLine::Kind::Drip);
    EXPECT_EQ(Read(16), RESPONSE_NONE);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(reader.LastEnd(), TResponseReader::End::Deadline);
    // 2 s for the first byte and 16 bytes at the minimum rate.
    const uint64_t budget = ResponseBudgetMs(16, 2000);
    EXPECT_GE(ms + 50, budget);
}

TEST_F(ResponseBounds, SilenceIsATimeOut) {
    EXPECT_EQ(Read(16), RESPONSE_NONE);
    EXPECT_EQ(reader.LastEnd(), TResponseReader::End::TimedOut);
}

TEST_F(ResponseBounds, BudgetFollowsTheMinimumRate) {
    EXPECT_EQ(ResponseBudgetMs(0, 2000), 2000u);
    EXPECT_EQ(ResponseBudgetMs(128, 2000), 2000u + 1280u);
    EXPECT_EQ(ResponseBudgetMs(65540, 20000), 20000u + 655400u);
}

}  // namespace

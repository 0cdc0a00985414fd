/*
 * Drives TByteQueue through pushes and reads and checks its counters along the way. Push adds a
 * block as a chunk of its own and returns the length, or 0 when it refuses; Read takes bytes from
 * the oldest chunk onwards, across chunk borders, and returns how many it gave. GetCount tells the
 * chunks with unread bytes, GetSize the unread bytes and GetLastRead the size of the latest read.
 */
#include "comm/byte_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Counts up from first, so Bytes(3, 10) is 10, 11, 12. Blocks with different starts show in the
// output which chunk a byte came from. Values wrap to 0 after 255.
std::vector<uint8_t> Bytes(int n, uint8_t first) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(ByteQueue, EmptyReadClearsLastRead) {
    TByteQueue q;
    uint8_t b[4];
    auto data = Bytes(3, 0);
    q.Push(0, data.data(), 3);
    EXPECT_EQ(q.Read(b, 2), 2);
    EXPECT_EQ(q.GetLastRead(), 2);
    EXPECT_EQ(q.Read(b, 4), 1);
    EXPECT_EQ(q.GetLastRead(), 1);
    // A read from the empty queue must set the last-read size to 0 and not leave the 1 of the read
    // before.
    EXPECT_EQ(q.Read(b, 4), 0);
    EXPECT_EQ(q.GetLastRead(), 0);
    EXPECT_EQ(q.GetSize(), 0);
    EXPECT_EQ(q.GetCount(), 0);
}

TEST(ByteQueue, ReadsAcrossChunksInOrder) {
    TByteQueue q;
    auto a = Bytes(3, 10), b = Bytes(5, 20), c = Bytes(2, 30);
    EXPECT_EQ(q.Push(0, a.data(), 3), 3);
    EXPECT_EQ(q.Push(0, b.data(), 5), 5);
    EXPECT_EQ(q.Push(0, c.data(), 2), 2);
    EXPECT_EQ(q.GetCount(), 3);
    EXPECT_EQ(q.GetSize(), 10);

    uint8_t out[10] = {};
    // Six bytes use up the first chunk of 3 and take 3 of the second's 5. One chunk is gone, so
    // the count falls from 3 to 2 and the size from 10 to 4.
    ASSERT_EQ(q.Read(out, 6), 6);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{10, 11, 12, 20, 21, 22}));
    EXPECT_EQ(q.GetLastRead(), 6);
    EXPECT_EQ(q.GetCount(), 2);
    EXPECT_EQ(q.GetSize(), 4);

    ASSERT_EQ(q.Read(out, 10), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{23, 24, 30, 31}));
    EXPECT_EQ(q.GetLastRead(), 4);
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.GetSize(), 0);

    // The emptied queue takes new chunks as head and tail again.
    EXPECT_EQ(q.Push(0, a.data(), 3), 3);
    ASSERT_EQ(q.Read(out, 10), 3);
    EXPECT_EQ(out[0], 10);
}

TEST(ByteQueue, ReadOfExactlyTheHeadFreesIt) {
    TByteQueue q;
    auto a = Bytes(4, 1), b = Bytes(4, 9);
    q.Push(0, a.data(), 4);
    q.Push(0, b.data(), 4);
    uint8_t out[4];
    ASSERT_EQ(q.Read(out, 2), 2);   // head half read
    ASSERT_EQ(q.Read(out, 2), 2);   // exactly its remaining bytes
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(q.GetCount(), 1);
    EXPECT_EQ(q.GetSize(), 4);
    ASSERT_EQ(q.Read(out, 4), 4);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(q.GetCount(), 0);
}

TEST(ByteQueue, LimitLooksOnlyAtWhatIsQueued) {
    TByteQueue q;
    ASSERT_EQ(q.SetLimit(10), 1);
    auto nine = Bytes(9, 0), hundred = Bytes(100, 0);
    EXPECT_EQ(q.Push(0, nine.data(), 9), 9);
    EXPECT_EQ(q.Push(0, hundred.data(), 100), 100);   // below the limit: accepted whole
    EXPECT_EQ(q.GetSize(), 109);
    // The limit is compared with what is queued before the push. 9 was below 10, so 100 more went
    // in; now 109 is over it and even one byte is refused.
    EXPECT_EQ(q.Push(0, nine.data(), 1), 0);
    EXPECT_EQ(q.GetSize(), 109);
    EXPECT_EQ(q.GetCount(), 2);
}

TEST(ByteQueue, ClearKeepsTheLimit) {
    TByteQueue q;
    q.SetLimit(10);
    auto ten = Bytes(10, 0);
    uint8_t out[4];
    q.Push(0, ten.data(), 10);
    // A partly read head makes Clear also reset the position and the last-read size. The ten bytes
    // pushed afterwards fit only if the old ones no longer count.
    q.Read(out, 4);
    q.Clear();
    EXPECT_EQ(q.GetSize(), 0);
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.GetLastRead(), 0);
    EXPECT_EQ(q.GetLimit(), 10);
    EXPECT_EQ(q.Push(0, ten.data(), 10), 10);
    EXPECT_EQ(q.Push(0, ten.data(), 1), 0);
}

TEST(ByteQueue, SetLimit) {
    TByteQueue q;
    auto two = Bytes(2, 0);
    EXPECT_EQ(q.SetLimit(2), 1);
    // A negative limit is refused and the earlier one stays in force.
    EXPECT_EQ(q.SetLimit(-1), 0);
    EXPECT_EQ(q.GetLimit(), 2);
    q.Push(0, two.data(), 2);
    // Two bytes queued at a limit of 2 already count as full.
    EXPECT_EQ(q.Push(0, two.data(), 2), 0);
    EXPECT_EQ(q.SetLimit(0), 1);   // no limit any more
    EXPECT_EQ(q.Push(0, two.data(), 2), 2);
}

TEST(ByteQueue, RefusesBadBlocksAndZeroMax) {
    TByteQueue q;
    auto a = Bytes(3, 0);
    EXPECT_EQ(q.Push(0, nullptr, 3), 0);
    EXPECT_EQ(q.Push(0, a.data(), -1), 0);
    EXPECT_EQ(q.GetCount(), 0);
    q.Push(0, a.data(), 3);
    uint8_t out[3];
    EXPECT_EQ(q.Read(out, 0), 0);
    EXPECT_EQ(q.Read(out, -5), 0);
    EXPECT_EQ(q.GetSize(), 3);
}

// Many chunks pushed and read back in odd portions: every byte once, in order.
TEST(ByteQueue, RandomPortionsKeepOrder) {
    TByteQueue q;
    uint32_t seed = 12345;
    // A generator with a fixed seed, so each run sees the same portions. The unsigned arithmetic
    // wraps at 32 bits by definition.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    uint8_t pushByte = 0, readByte = 0;
    int64_t pushed = 0, read = 0;
    std::vector<uint8_t> buf(300);
    for (int round = 0; round < 2000; ++round) {
        int n = static_cast<int>(next() % 200);
        std::vector<uint8_t> block(n);
        for (auto& b : block) b = pushByte++;
        // An empty vector may return a null data(), so a block of length 0 is not pushed.
        if (n > 0) {
            ASSERT_EQ(q.Push(0, block.data(), n), n);
        }
        pushed += n;
        int m = static_cast<int>(next() % 300);
        int got = q.Read(buf.data(), m);
        ASSERT_LE(got, m);
        for (int i = 0; i < got; ++i) ASSERT_EQ(buf[i], readByte++);
        read += got;
        // What is queued must equal all that went in less all that came out, whether or not the
        // read emptied the queue.
        ASSERT_EQ(q.GetSize(), pushed - read);
    }
}

}  // namespace

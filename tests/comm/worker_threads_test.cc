// Worker threads: the thread base, the sender and receiver patterns and the
// open/close life cycle of a threaded transport.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "comm/comm_thread.h"
#include "comm/threaded_test_transport.h"
#include "platform/clock.h"

namespace {

using qvplatform::SleepMs;
using qvplatform::SteadyMillis;

// Polls cond every 50 us for at most timeoutMs.
template <typename F>
bool Eventually(F cond, uint32_t timeoutMs = 10000) {
    uint64_t end = SteadyMillis() + timeoutMs;
    while (!cond()) {
        if (SteadyMillis() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

class TProbeThread : public TCommThread {
public:
    TProbeThread() : TCommThread(nullptr, 0) {}
    ~TProbeThread() override { Join(); }
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};

protected:
    void Run() override {
        ++runs;
        while (!release && !Terminated()) SleepMs(1);
    }
};

TEST(CommThread, CreatedSuspendedUntilFirstResume) {
    TProbeThread t;
    EXPECT_TRUE(t.Suspended());
    SleepMs(30);
    EXPECT_EQ(t.runs, 0);
    t.Resume();
    ASSERT_TRUE(Eventually([&] { return t.runs == 1; }));
    EXPECT_FALSE(t.Suspended());
    EXPECT_FALSE(t.Finished());
    // Wait is bounded and answers 1 even while Run goes on.
    EXPECT_EQ(t.Wait(20), 1);
    EXPECT_FALSE(t.Finished());
    t.release = true;
    EXPECT_EQ(t.Wait(10000), 1);
    EXPECT_TRUE(t.Finished());
    EXPECT_TRUE(t.Terminated());
}

// Counts its runs where the count outlives the thread object.
class TCountingThread : public TCommThread {
public:
    explicit TCountingThread(std::atomic<int>* runs) : TCommThread(nullptr, 0), m_runs(runs) {}
    ~TCountingThread() override { Join(); }

protected:
    void Run() override { ++*m_runs; }

private:
    std::atomic<int>* m_runs;
};

TEST(CommThread, NeverResumedThreadNeverRuns) {
    std::atomic<int> runs{0};
    auto t = std::make_unique<TCountingThread>(&runs);
    SleepMs(10);
    EXPECT_EQ(runs, 0);
    t.reset();   // must not hang, and the release must not start Run
    EXPECT_EQ(runs, 0);
    // Resumed, the same kind of thread runs once: the count does see a run.
    t = std::make_unique<TCountingThread>(&runs);
    t->Resume();
    EXPECT_TRUE(Eventually([&] { return runs == 1; }));
    t.reset();
    EXPECT_EQ(runs, 1);
}

std::atomic<bool> g_letGo{false};
std::atomic<bool> g_stubbornRunEnded{false};

// Ignores bTerminate until let go, like a thread stuck in a device call.
class TStubbornThread : public TCommThread {
public:
    TStubbornThread() : TCommThread(nullptr, 0) {}
    ~TStubbornThread() override { Join(); }

protected:
    void Run() override {
        while (!g_letGo) SleepMs(1);
        g_stubbornRunEnded = true;
    }
};

TEST(CommThread, ReleaseWaitsUntilTheThreadHasEnded) {
    g_letGo = false;
    g_stubbornRunEnded = false;
    auto* t = new TStubbornThread();
    t->Resume();
    EXPECT_EQ(t->Wait(20), 1);   // the bounded wait gives up
    EXPECT_FALSE(t->Finished());
    std::thread later([] {
        SleepMs(100);
        g_letGo = true;
    });
    delete t;                    // but the release does not
    EXPECT_TRUE(g_stubbornRunEnded);
    later.join();
}

// A thread that sleeps on itself between tokens; a lost wake-up leaves the
// token unanswered and the bounded wait fails.
class TPingThread : public TCommThread {
public:
    TPingThread() : TCommThread(nullptr, 0) {}
    ~TPingThread() override { Join(); }
    std::atomic<int> token{0};
    std::atomic<int> ack{0};

protected:
    void Run() override {
        while (!Terminated()) {
            int want = token;
            if (ack < want)
                ack = want;
            else
                Suspend();
        }
    }
};

TEST(CommThread, NoLostWakeUp) {
    TPingThread t;
    t.Resume();
    for (int i = 1; i <= 3000; ++i) {
        t.token = i;
        t.Resume();
        ASSERT_TRUE(Eventually([&] { return t.ack == i; }, 5000)) << "wake-up lost at token " << i;
    }
}

TEST(CommThread, SuspendFromAnotherThreadDoesNotBlockIt) {
    TPingThread t;
    t.Resume();
    t.Suspend();   // the caller's thread: returns at once
    t.token = 1;
    t.Resume();
    EXPECT_TRUE(Eventually([&] { return t.ack == 1; }));
}

TEST(CommThread, StopReachesASleepingThread) {
    TPingThread t;
    t.Resume();
    ASSERT_TRUE(Eventually([&] { return t.Suspended(); }));
    t.Stop();
    t.Resume();
    EXPECT_EQ(t.Wait(10000), 1);
    EXPECT_TRUE(t.Finished());
}

class ThreadedTransport : public ::testing::Test {
protected:
    void SetUp() override {
        TThreadedTestTransport::Send().SetBlockSize(QV_DEFAULT_SEND_BLOCK);
        TThreadedTestTransport::Send().Queue().Clear();
        TThreadedTestTransport::Recv().Clear();
        TThreadedTestTransport::Recv().SetBlockSize(QV_DEFAULT_SEND_BLOCK);
    }
    std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        return v;
    }
    TThreadedTestTransport t;
};

TEST_F(ThreadedTransport, BlockSizeBounds) {
    struct Case { int32_t n; int32_t send; int32_t recv; };
    const Case cases[] = {
        {-1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1024, 1, 1},
        {65536, 1, 1}, {65537, 0, 1}, {65540, 0, 1}, {65541, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(t.SetSendBlockSize(c.n), c.send);
        EXPECT_EQ(t.SetRecvBlockSize(c.n), c.recv);
    }
    EXPECT_EQ(t.GetSendBlockSize(), 65536);
    EXPECT_EQ(t.GetRecvBlockSize(), 65540);
    EXPECT_EQ(TThreadedTestTransport::Send().Queue().GetLimit(), QV_SEND_QUEUE_LIMIT);
}

TEST_F(ThreadedTransport, WriteOfNothingQueuesNothing) {
    ASSERT_EQ(t.Open(), 1);
    int32_t written = 99;
    uint8_t b = 1;
    EXPECT_EQ(t.Write(0, &b, 0, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(t.GetSendPending(), 0);
    EXPECT_EQ(TThreadedTestTransport::Send().Queue().GetCount(), 0);
}

TEST_F(ThreadedTransport, SenderWritesBlocksAndRetriesShortPieces) {
    ASSERT_EQ(t.SetSendBlockSize(100), 1);
    t.dev.maxPiece = 7;   // every device call writes short
    ASSERT_EQ(t.Open(), 1);
    auto data = Pattern(1000);
    int32_t written = 0;
    ASSERT_EQ(t.Write(0, data.data(), 600, &written), 1);
    EXPECT_EQ(written, 600);
    ASSERT_EQ(t.Write(0, data.data() + 600, 400, &written), 1);
    ASSERT_TRUE(t.dev.WaitForOut(1000));
    std::lock_guard<std::mutex> g(t.dev.m);
    EXPECT_EQ(t.dev.out, data);
    for (int32_t p : t.dev.pieces) EXPECT_LE(p, 7);
}

TEST_F(ThreadedTransport, PendingCountsTheChunkInFlight) {
    t.dev.stallMs = 10000;
    ASSERT_EQ(t.Open(), 1);
    auto data = Pattern(100);
    int32_t written = 0;
    ASSERT_EQ(t.Write(0, data.data(), 100, &written), 1);
    ASSERT_TRUE(t.dev.WaitForEvent("stall-begin"));
    // Taken out of the queue but not yet on the wire.
    EXPECT_EQ(TThreadedTestTransport::Send().Queue().GetSize(), 0);
    EXPECT_EQ(t.GetSendPending(), 100);
    t.dev.ReleaseStall();
    ASSERT_TRUE(t.dev.WaitForOut(100));
    EXPECT_TRUE(Eventually([&] { return t.GetSendPending() == 0; }));
}

TEST_F(ThreadedTransport, ClearSendStopsALargeChunkAfterTheCurrentPiece) {
    ASSERT_EQ(t.SetSendBlockSize(65536), 1);
    t.dev.maxPiece = 512;
    ASSERT_EQ(t.Open(), 1);
    auto data = Pattern(3 * 65536);
    // The caller clears while the sender is inside its fourth device call.
    t.dev.onBytesAt = 2048;
    t.dev.onBytes = [&] { t.ClearSend(); };
    int32_t written = 0;
    ASSERT_EQ(t.Write(0, data.data(), 65536, &written), 1);
    ASSERT_EQ(t.Write(0, data.data() + 65536, 2 * 65536, &written), 1);
    ASSERT_TRUE(t.dev.WaitForOut(2048));
    ASSERT_TRUE(Eventually([&] { return t.GetSendPending() == 0; }));
    SleepMs(50);
    EXPECT_EQ(t.GetSendPending(), 0);
    std::lock_guard<std::mutex> g(t.dev.m);
    EXPECT_EQ(t.dev.out.size(), 2048u);   // nothing after the current piece
    EXPECT_TRUE(std::equal(t.dev.out.begin(), t.dev.out.end(), data.begin()));
}

// A ClearSend with nothing in flight must not make the sender drop the
// next block written.
TEST_F(ThreadedTransport, ClearSendWhileIdleKeepsLaterWrites) {
    ASSERT_EQ(t.Open(), 1);
    ASSERT_TRUE(Eventually([&] { return t.pSendThread->Suspended(); }));
    t.ClearSend();
    auto data = Pattern(100, 3);
    int32_t written = 0;
    ASSERT_EQ(t.Write(0, data.data(), 100, &written), 1);
    ASSERT_TRUE(t.dev.WaitForOut(100, 5000));
    std::lock_guard<std::mutex> g(t.dev.m);
    EXPECT_EQ(t.dev.out, data);
}

TEST_F(ThreadedTransport, CloseWithAThreadThatWillNotEndInTime) {
    t.dev.stallMs = 5000;   // ends early only when the device closes
    ASSERT_EQ(t.Open(), 1);
    auto data = Pattern(10);
    int32_t written = 0;
    ASSERT_EQ(t.Write(0, data.data(), 10, &written), 1);
    ASSERT_TRUE(t.dev.WaitForEvent("stall-begin"));
    uint64_t t0 = SteadyMillis();
    EXPECT_EQ(t.Close(), 1);
    EXPECT_GE(SteadyMillis() - t0, 990u);   // the 1000 ms wait ran out
    EXPECT_EQ(t.GetIsOpen(), 0);
    EXPECT_EQ(t.pSendThread, nullptr);
    EXPECT_EQ(t.pRecvThread, nullptr);
    // The device was closed while the sender was still inside its call, and
    // the release waited for the call to return.
    std::lock_guard<std::mutex> g(t.dev.m);
    EXPECT_EQ(t.dev.events, (std::vector<std::string>{"stall-begin", "close", "stall-end"}));
}

TEST_F(ThreadedTransport, ReopenMakesFreshThreadsAndKeepsReceivedBytes) {
    ASSERT_EQ(t.Open(), 1);
    {
        std::lock_guard<std::mutex> g(t.dev.m);
        for (uint8_t b : {'a', 'b', 'c'}) t.dev.in.push_back(b);
    }
    ASSERT_TRUE(Eventually([&] { return t.GetRecvCount() == 3; }));
    ASSERT_EQ(t.Close(), 1);
    ASSERT_EQ(t.Open(), 1);
    EXPECT_EQ(t.nThreadsMade, 2);
    char buf[8] = {};
    int32_t got = 0;
    EXPECT_EQ(t.Read(buf, 3, &got), 1);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The new sender works.
    auto data = Pattern(50);
    int32_t written = 0;
    ASSERT_EQ(t.Write(0, data.data(), 50, &written), 1);
    EXPECT_TRUE(t.dev.WaitForOut(50));
}

TEST_F(ThreadedTransport, CloseThatClearsTheReceiveQueue) {
    t.bClearRecvOnClose = true;
    ASSERT_EQ(t.Open(), 1);
    {
        std::lock_guard<std::mutex> g(t.dev.m);
        t.dev.in.push_back('x');
    }
    ASSERT_TRUE(Eventually([&] { return t.GetRecvCount() == 1; }));
    ASSERT_EQ(t.Close(), 1);
    ASSERT_EQ(t.Open(), 1);
    char b;
    int32_t got = 5;
    EXPECT_EQ(t.Read(&b, 1, &got), 0);
    EXPECT_EQ(got, 0);
}

TEST_F(ThreadedTransport, ReceiverHonoursBlockSize) {
    ASSERT_EQ(t.SetRecvBlockSize(4), 1);
    ASSERT_EQ(t.Open(), 1);
    {
        std::lock_guard<std::mutex> g(t.dev.m);
        for (int i = 0; i < 10; ++i) t.dev.in.push_back(static_cast<uint8_t>(i));
    }
    ASSERT_TRUE(Eventually([&] { return t.GetRecvCount() == 10; }));
    {
        std::lock_guard<std::mutex> g(t.dev.m);
        for (int32_t n : t.dev.readAsks) EXPECT_EQ(n, 4);
    }
    uint8_t buf[10];
    int32_t got = 0;
    EXPECT_EQ(t.Read(buf, 10, &got), 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], i);
}

// Many writers' pushes against a sender that sleeps and wakes all the time:
// every block arrives exactly once, whole, each writer's blocks in order.
TEST_F(ThreadedTransport, SenderWakeUpStress) {
    ASSERT_EQ(t.SetSendBlockSize(37), 1);
    ASSERT_EQ(t.Open(), 1);
    constexpr int kWriters = 8;
    constexpr int kBlocks = 1500;
    // Block: writer id, 4-byte sequence, length byte, payload.
    auto makeBlock = [](int w, uint32_t seq) {
        int len = 1 + static_cast<int>((seq * 31 + w * 17) % 90);
        std::vector<uint8_t> b{static_cast<uint8_t>(w)};
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(seq >> (8 * i)));
        b.push_back(static_cast<uint8_t>(len));
        for (int i = 0; i < len; ++i) b.push_back(static_cast<uint8_t>(w * 13 + seq + i));
        return b;
    };
    std::atomic<size_t> total{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (uint32_t seq = 0; seq < kBlocks; ++seq) {
                auto b = makeBlock(w, seq);
                int32_t written = 0;
                ASSERT_EQ(t.Write(0, b.data(), static_cast<int32_t>(b.size()), &written), 1);
                total += b.size();
                if (seq % 16 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& th : writers) th.join();
    ASSERT_TRUE(t.dev.WaitForOut(total, 20000)) << "bytes still queued: a wake-up was lost";
    SleepMs(20);

    std::lock_guard<std::mutex> g(t.dev.m);
    ASSERT_EQ(t.dev.out.size(), total.load());
    std::map<int, uint32_t> nextSeq;
    size_t pos = 0;
    const auto& out = t.dev.out;
    while (pos < out.size()) {
        ASSERT_LE(pos + 6, out.size());
        int w = out[pos];
        ASSERT_LT(w, kWriters);
        uint32_t seq = out[pos + 1] | out[pos + 2] << 8 | out[pos + 3] << 16 | static_cast<uint32_t>(out[pos + 4]) << 24;
        ASSERT_EQ(seq, nextSeq[w]) << "writer " << w;
        auto expect = makeBlock(w, seq);
        ASSERT_LE(pos + expect.size(), out.size());
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), out.begin() + pos)) << "block torn at " << pos;
        pos += expect.size();
        nextSeq[w] = seq + 1;
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(nextSeq[w], static_cast<uint32_t>(kBlocks));
}

// One writer that waits for each block to go out before writing the next:
// every push must wake the sender by itself.
TEST_F(ThreadedTransport, EveryWriteWakesTheSender) {
    ASSERT_EQ(t.Open(), 1);
    size_t expected = 0;
    for (int i = 0; i < 2000; ++i) {
        uint8_t b[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A};
        int32_t written = 0;
        ASSERT_EQ(t.Write(0, b, 3, &written), 1);
        expected += 3;
        ASSERT_TRUE(t.dev.WaitForOut(expected, 5000)) << "block " << i << " never sent";
    }
}

}  // namespace

// A full receive queue stops the receiver: the device keeps what it has
// (nothing is dropped), and each Read that makes room lets it go on.
TEST_F(ThreadedTransport, ReceiverStopsReadingWhileTheQueueIsFull) {
    TRecvChannel& ch = TThreadedTestTransport::Recv();
    ch.SetLimit(TRecvChannel::kMinLimit);
    const int32_t limit = ch.GetLimit();
    const auto data = Pattern(8 * static_cast<size_t>(limit));
    {
        std::lock_guard<std::mutex> g(t.dev.m);
        t.dev.in.assign(data.begin(), data.end());
    }
    ASSERT_EQ(t.Open(), 1);
    ASSERT_TRUE(Eventually([&] { return t.GetRecvCount() >= limit; }));
    size_t readsWhenFull = 0;
    {
        std::lock_guard<std::mutex> g(t.dev.m);
        readsWhenFull = t.dev.readAsks.size();
    }
    qvplatform::SleepMs(50);
    {
        std::lock_guard<std::mutex> g(t.dev.m);
        EXPECT_EQ(t.dev.readAsks.size(), readsWhenFull) << "the receiver went on reading a full queue";
        EXPECT_FALSE(t.dev.in.empty());
    }
    EXPECT_LE(t.GetRecvCount(), limit + t.GetRecvBlockSize());

    std::vector<uint8_t> got;
    ASSERT_TRUE(Eventually([&] {
        uint8_t buf[300];
        int32_t n = 0;
        t.Read(buf, sizeof buf, &n);
        got.insert(got.end(), buf, buf + n);
        return got.size() >= data.size();
    }));
    EXPECT_EQ(got, data);
    EXPECT_EQ(ch.TakeDropped(), 0u);
    ASSERT_EQ(t.Close(), 1);
    ch.SetLimit(TRecvChannel::LimitFromSetting());
}

// The caller's wait for bytes ends when a receiver queues them; a callback
// that finds the queue full waits for room, and what still finds none is
// refused and counted rather than lost without a trace.
TEST(RecvChannel, WaitsEndWhenBytesOrRoomArrive) {
    TRecvChannel ch;
    ch.SetLimit(TRecvChannel::kMinLimit);
    EXPECT_FALSE(ch.WaitData(0));
    std::thread producer([&] {
        qvplatform::SleepMs(20);
        const uint8_t b[3] = {1, 2, 3};
        ch.Append(b, 3);
    });
    EXPECT_TRUE(ch.WaitData(60000));
    producer.join();
    uint8_t out[3];
    int32_t n = 0;
    EXPECT_EQ(ch.Take(out, 3, &n), 1);

    std::vector<uint8_t> block(TRecvChannel::kMinLimit, 0x55);
    EXPECT_EQ(ch.Append(block.data(), static_cast<int32_t>(block.size())), TRecvChannel::kMinLimit);
    EXPECT_FALSE(ch.HasRoom(nullptr));
    EXPECT_EQ(ch.AppendWaiting(block.data(), 10, 1), 0);
    EXPECT_EQ(ch.TakeDropped(), 10u);
    EXPECT_EQ(ch.TakeDropped(), 0u);
    std::thread reader([&] {
        qvplatform::SleepMs(20);
        std::vector<uint8_t> sink(100);
        int32_t k = 0;
        ch.Take(sink.data(), 100, &k);
    });
    EXPECT_EQ(ch.AppendWaiting(block.data(), 10, 60000), 10);
    reader.join();
    EXPECT_EQ(ch.TakeDropped(), 0u);
}

// A producer feeding a sender thread through the send-queue pattern: the
// baseline a threaded transport adds to its device's own cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "comm/qvlnk.h"
#include "comm/send_channel.h"
#include "comm/sender_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The device: counts bytes and notes when the first piece of a chunk came.
struct Sink {
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> firstPieceNs{0};
};

class TSinkSender : public TSenderThread {
public:
    TSinkSender(TQVLNK* owner, TSendChannel* ch, Sink* sink) : TSenderThread(owner, 0, ch), m_sink(sink) {}
    ~TSinkSender() override { Join(); }

protected:
    int32_t WritePiece(const uint8_t* p, int32_t n) override {
        int64_t zero = 0;
        m_sink->firstPieceNs.compare_exchange_strong(zero, NowNs());
        benchmark::DoNotOptimize(p[n - 1]);
        m_sink->bytes += n;
        return n;
    }

private:
    Sink* m_sink;
};

// Just enough transport to own a sender: its block size.
class TBenchOwner : public TQVLNK {
public:
    explicit TBenchOwner(TSendChannel* ch) : TQVLNK(IF_LPT, IF_LPT), m_ch(ch) {}
    int32_t Open() override { return 1; }
    int32_t Write(int32_t, const void*, int32_t, int32_t*) override { return 0; }
    int32_t Read(void*, int32_t, int32_t*) override { return 0; }
    int32_t Close() override { return 1; }
    int32_t ResetDevice() override { return 0; }
    int32_t GetPortInfo(void*) override { return 0; }
    int32_t GetIsOpen() override { return 1; }
    int32_t GetIsOnLine() override { return 1; }
    intptr_t GetHandle() override { return QV_INVALID_HANDLE; }
    int32_t SetCommSetting(const COMM_SETTING*) override { return 1; }
    void SetSynchro(int32_t) override {}
    int32_t GetSendPending() override { return m_ch->Pending(); }
    void ClearSend() override {}
    void ResumeSend() override {}
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override { return m_ch->GetBlockSize(); }
    int32_t SetSendBlockSize(int32_t n) override { return m_ch->SetBlockSize(n); }
    int32_t GetRecvCount() override { return 0; }
    void ClearRecv() override {}
    void ResumeRecv() override {}
    void SuspendRecv() override {}
    int32_t GetRecvBlockSize() override { return 0; }
    int32_t SetRecvBlockSize(int32_t) override { return 0; }
    int32_t SetNoFlow(int32_t) override { return 0; }

private:
    TSendChannel* m_ch;
};

TSendChannel& Channel() {
    static TSendChannel ch;
    return ch;
}

// Streaming: the producer pushes chunks as fast as the queue takes them
// (retrying at the 4 MiB limit); timing ends when the sink has every byte.
void BM_PipelineThroughput(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const int32_t block = static_cast<int32_t>(state.range(1));
    TSendChannel& ch = Channel();
    ch.PrepareForOpen();
    ch.SetBlockSize(block);
    TBenchOwner owner(&ch);
    Sink sink;
    auto sender = std::make_unique<TSinkSender>(&owner, &ch, &sink);
    sender->Resume();
    std::vector<uint8_t> data(n, 0xA5);
    const int kChunksPerIteration = std::max(1, (1 << 20) / n);   // about 1 MiB
    int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kChunksPerIteration; ++i) {
            int32_t written = 0;
            while (ch.Push(data.data(), n, &written, sender.get()) != 1) std::this_thread::yield();
            expected += n;
        }
        while (sink.bytes.load() < expected) std::this_thread::yield();
    }
    state.SetBytesProcessed(expected);
    sender.reset();
}
BENCHMARK(BM_PipelineThroughput)
    ->Args({16, 1024})->Args({1024, 1024})->Args({65536, 1024})->Args({65536, 65536})
    ->UseRealTime();

// Latency from Push to the sender's first device call for that chunk, with
// the sender asleep on an empty queue each time.
void BM_PushToPickupLatency(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    TSendChannel& ch = Channel();
    ch.PrepareForOpen();
    ch.SetBlockSize(1024);
    TBenchOwner owner(&ch);
    Sink sink;
    auto sender = std::make_unique<TSinkSender>(&owner, &ch, &sink);
    sender->Resume();
    std::vector<uint8_t> data(n, 0x3C);
    int64_t expected = 0;
    for (auto _ : state) {
        while (!sender->Suspended()) std::this_thread::yield();   // asleep again
        sink.firstPieceNs = 0;
        int32_t written = 0;
        int64_t t0 = NowNs();
        ch.Push(data.data(), n, &written, sender.get());
        expected += n;
        while (sink.firstPieceNs.load() == 0) std::this_thread::yield();
        state.SetIterationTime(static_cast<double>(sink.firstPieceNs.load() - t0) / 1e9);
        while (sink.bytes.load() < expected) std::this_thread::yield();
    }
    sender.reset();
}
BENCHMARK(BM_PushToPickupLatency)->Arg(16)->Arg(1024)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

// TByteQueue throughput: the copy in on Push and the copy out on Read.
#include <benchmark/benchmark.h>

#include <vector>

#include "comm/byte_queue.h"

namespace {

// One chunk in, the same chunk out: the caller's Write and the sender's take.
void BM_PushRead(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> in(n, 0x5A), out(n);
    TByteQueue q;
    for (auto _ : state) {
        q.Push(0, in.data(), n);
        benchmark::DoNotOptimize(q.Read(out.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_PushRead)->Arg(16)->Arg(1024)->Arg(65536);

// A backlog of 64 chunks taken out in 1 KiB blocks, as the sender does.
void BM_PushBacklogReadBlocks(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    constexpr int kChunks = 64;
    constexpr int32_t kBlock = 1024;
    std::vector<uint8_t> in(n, 0x5A), out(kBlock);
    TByteQueue q;
    for (auto _ : state) {
        for (int i = 0; i < kChunks; ++i) q.Push(0, in.data(), n);
        while (q.Read(out.data(), kBlock) > 0) benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChunks * n);
}
BENCHMARK(BM_PushBacklogReadBlocks)->Arg(16)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();

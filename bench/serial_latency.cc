// Latency from the simulated printer queueing a one-byte status to
// QVLNK_Read returning it, over a real pty; p50 and p99 in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "serial_bench_setup.h"

namespace {

void BM_SerialStatusLatency(benchmark::State& state) {
    SerialBenchRig rig(static_cast<int32_t>(state.range(0)));
    if (!rig.Ok()) {
        state.SkipWithError("cannot open the simulated printer");
        return;
    }
    std::vector<double> samples;
    uint8_t buf[16];
    for (auto _ : state) {
        int32_t len = 0;
        auto t0 = std::chrono::steady_clock::now();
        rig.Model().Emit({0x12});
        int32_t kind = QVLNK_Read(buf, sizeof buf, &len);
        auto t1 = std::chrono::steady_clock::now();
        if (kind != RESPONSE_REALTIME_STATUS || len != 1) {
            state.SkipWithError("wrong response");
            return;
        }
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        samples.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    auto pct = [&](double p) { return samples[static_cast<size_t>(p * (samples.size() - 1))]; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
}
// Argument: Synchro (1 direct, 0 with the sender and watcher threads).
BENCHMARK(BM_SerialStatusLatency)->Arg(1)->Arg(0)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

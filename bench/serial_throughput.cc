// QVLNK_Write of 1 MiB in asynchronous mode until the simulated printer has
// received it all, beside a plain write() loop on the same pty in the same
// run; reports both rates and their ratio. The printer counts the bytes
// without parsing them (sink mode), so both sides meet the same receiver.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "serial_bench_setup.h"

namespace {

constexpr size_t kPayload = 1 << 20;
constexpr size_t kPlainChunk = 4096;
constexpr int kWaitMs = 30000;

void BM_SerialWrite1MiB(benchmark::State& state) {
    // The library holds the port exclusively while open, so each round
    // opens it for its write and closes it for the plain loop (untimed).
    SerialBenchRig rig(-1);
    if (!rig.Started()) {
        state.SkipWithError("cannot start the simulated printer");
        return;
    }
    rig.Pty().SetSink(true);
    std::vector<uint8_t> data(kPayload, 0x41);
    double libSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!rig.Open(0)) {
            state.SkipWithError("cannot open the simulated printer");
            return;
        }
        uint64_t base = rig.Pty().BytesReceived();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        int32_t written = 0;
        if (QVLNK_Write(data.data(), static_cast<int32_t>(data.size()), &written) != 1 ||
            !rig.Pty().WaitBytes(base + kPayload, kWaitMs)) {
            state.SkipWithError("library write did not arrive");
            return;
        }
        double lib = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        libSeconds += lib;
        state.SetIterationTime(lib);

        // The same bytes by hand on the same pty.
        state.PauseTiming();
        rig.Close();
        base = rig.Pty().BytesReceived();
        int fd = ::open(rig.Pty().Path().c_str(), O_WRONLY | O_NOCTTY);
        auto p0 = std::chrono::steady_clock::now();
        size_t off = 0;
        while (fd >= 0 && off < kPayload) {
            ssize_t w = ::write(fd, data.data() + off, std::min(kPlainChunk, kPayload - off));
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
        bool ok = off == kPayload && rig.Pty().WaitBytes(base + kPayload, kWaitMs);
        plainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
        if (fd >= 0) ::close(fd);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("plain write did not arrive");
            return;
        }
    }
    double mib = static_cast<double>(state.iterations());
    state.counters["lib_MiB_s"] = mib / libSeconds;
    state.counters["plain_MiB_s"] = mib / plainSeconds;
    state.counters["ratio_lib_to_plain"] = plainSeconds / libSeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_SerialWrite1MiB)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

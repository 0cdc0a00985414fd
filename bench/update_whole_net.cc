// A whole burnix run over TCP: one main firmware of 16 MiB and one of
// 64 MiB (S37, written in 4 KiB blocks, the simulator's default), the
// simulated printer in its own process (qvprinter-sim on 127.30.252.1), the
// fixed pauses at a tenth (QVLNK_WAIT_SCALE=0.1). Wall time and peak
// resident memory of the burnix process. The smoke run writes 256 KiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_measure.h"
#include "sim_process.h"
#include "update_bench_setup.h"

namespace {

constexpr const char* kAddress = "127.30.252.1";

// The simulator's arguments: this benchmark's printer with room for 64 MiB.
std::vector<std::string> SimArgs() {
    char id[8];
    std::snprintf(id, sizeof id, "0x%02X", updatebench::kId);
    return {"--net", kAddress,
            "--set", std::string("printer_id=") + id,
            "--set", std::string("memory_printer_id=") + id,
            "--set", "flash_size=268435456",
            "--set", "restart_ms=200"};
}

void WholeUpdate(benchmark::State& state) {
    const size_t bytes = childmeasure::Smoke() ? (256u << 10) : static_cast<size_t>(state.range(0)) << 20;
    ::setenv("QVLNK_WAIT_SCALE", "0.1", 1);
    updatebench::Folder folder;
    size_t data = 0;
    const std::string path = folder.Write("main.mot", updatebench::WideFirmware(bytes, &data));
    const std::string burnix = (std::filesystem::path(childmeasure::Self()).parent_path() / "burnix").string();
    double seconds = 0, peak = 0;
    for (auto _ : state) {
        SimProcess sim(SimArgs(), 1);
        if (!sim.Ok()) {
            state.SkipWithError("qvprinter-sim did not start on 127.30.252.1");
            return;
        }
        int code = -1;
        // 0, or 4: written, the boot version not checked (the simulator has no boot check).
        if (!childmeasure::Measure({burnix, std::string("-e") + kAddress, path}, &seconds, &peak, &code) ||
            (code != 0 && code != 4)) {
            state.SkipWithError(("burnix ended with " + std::to_string(code)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["data_MiB"] = static_cast<double>(data) / (1 << 20);
    state.counters["peak_MiB"] = peak;
    state.counters["peak_to_data"] = peak / (static_cast<double>(data) / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
    if (int r = childmeasure::HelperMain(argc, argv); r >= 0) return r;
    auto* b = benchmark::RegisterBenchmark("WholeUpdateOverTcp", WholeUpdate);
    b->ArgName("MiB")->Arg(16);
    if (!childmeasure::Smoke()) b->Arg(64);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

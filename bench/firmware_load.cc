// Loading and converting a 40.9 MB S28 firmware file (through RecToRecV2 with
// 65536-byte blocks) against srec_cat converting the same file to binary.
// Each side runs in a child process so that its peak memory is its own.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/mkfirmware/firmware_maker.h"
#include "child_measure.h"
#include "flashwriter/files/firmware_file.h"

namespace {

// 16 MiB of data in 32-byte records (about 40.9 MB of text): all of the
// 24-bit address space but the 512 bytes at the title (0) and the
// information records (0xBFFF00). The smoke run uses 1 MiB.
constexpr uint32_t kRecordBytes = 32;
constexpr uint32_t kHole = 0x100;
constexpr uint32_t kInfoAt = 0xBFFF00;
constexpr uint32_t kBlockSize = 65536;
constexpr const char* kChildFlag = "--firmware-load-child";

uint32_t EndAddress() { return childmeasure::Smoke() ? (1u << 20) : (1u << 24); }
// Full run: 16777216 - 512 = 16776704 bytes. Smoke run: 1048576 - 256 = 1048320, as its end lies
// below the information records. ChildLoad checks the converted size against this, so it must
// agree with the loop in Fixture.
uint32_t DataBytes() { return EndAddress() - kHole - (EndAddress() > kInfoAt ? kHole : 0); }

struct Fixture {
    std::string dir, mot, bin;
    uint64_t textBytes = 0;
    Fixture() {
        std::string t = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
        dir = mkdtemp(t.data()) ? t : std::string("/tmp");
        mot = dir + "/firmware.mot";
        bin = dir + "/out.bin";
        fwmake::Mot m;
        m.Title(0x3A, "BENCH").Info(fwmake::Info06Data('M', 1, "1.00", "QV-100"));
        // 42 MiB is 44040192 bytes, above the full run's text, so the string does not regrow while
        // records are added.
        m.text.reserve(42u << 20);
        fwmake::Bytes rec(kRecordBytes);
        const uint32_t end = EndAddress();
        for (uint32_t a = kHole; a < end; a += kRecordBytes) {
            // Leaves out 0xBFFF00 to 0xBFFFFF, eight records. Both hole edges are multiples of 32,
            // so no record straddles one.
            if (a >= kInfoAt && a < kInfoAt + kHole) continue;
            // Each byte follows from its address modulo 256: address 0x100 gives 7, 0x101 gives
            // 38.
            for (uint32_t k = 0; k < kRecordBytes; ++k) rec[k] = static_cast<uint8_t>((a + k) * 31 + 7);
            m.Rec(a, rec);
        }
        m.End(0);
        std::ofstream(mot, std::ios::binary).write(m.text.data(), static_cast<std::streamsize>(m.text.size()));
        textBytes = m.text.size();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call, which only the benchmark bodies make, so the helper and the loading
// child never pay for generating the text.
Fixture& Files() {
    static Fixture f;
    return f;
}

// Without a code pointer, childmeasure::Measure also fails on a nonzero exit code, so a child that
// ran but reported a bad result ends the benchmark too.
void Measure(benchmark::State& state, const std::vector<std::string>& args) {
    Fixture& f = Files();
    double peak = 0;
    for (auto _ : state) {
        double s = 0, p = 0;
        if (!childmeasure::Measure(args, &s, &p)) {
            state.SkipWithError("child failed");
            return;
        }
        // The helper's own wall time for the child, so starting the helper and reading its result
        // file are not counted.
        state.SetIterationTime(s);
        peak = std::max(peak, p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.textBytes));
    state.counters["text_MB"] = static_cast<double>(f.textBytes) / 1e6;
    state.counters["data_MiB"] = DataBytes() / 1048576.0;
    state.counters["peak_MiB"] = peak;
}

void BM_LoadAndRecToRecV2(benchmark::State& state) { Measure(state, {childmeasure::Self(), kChildFlag, Files().mot}); }

void BM_SrecCatToBinary(benchmark::State& state) {
    if (access("/usr/bin/srec_cat", X_OK) != 0) {
        state.SkipWithError("srec_cat not installed (Debian package srecord)");
        return;
    }
    Measure(state, {"/usr/bin/srec_cat", Files().mot, "-o", Files().bin, "-binary"});
}

// Runs in the child; the exit code is its only answer, 0 when loading, conversion and the
// resulting size all hold.
int ChildLoad(const char* path) {
    TFirmwareFile f(nullptr);
    if (f.Load(path) != 0 || !f.RecToRecV2(kBlockSize)) return 1;
    return f.RecV2Size == DataBytes() + 0u ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Both checks come before any benchmark setup: this program is re-executed first as the
    // helper, then by the helper as the loading child. A result of -1 means neither the flag nor
    // the arguments were the helper's, and the normal run goes on.
    if (int r = childmeasure::HelperMain(argc, argv); r >= 0) return r;
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return ChildLoad(argv[2]);
    const int n = childmeasure::Smoke() ? 1 : 5;
    benchmark::RegisterBenchmark("LoadAndRecToRecV2", BM_LoadAndRecToRecV2)
        ->UseManualTime()->Iterations(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SrecCatToBinary", BM_SrecCatToBinary)
        ->UseManualTime()->Iterations(n)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

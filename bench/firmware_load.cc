// Loading and converting a 40 MB S28 firmware file (through RecToRecV2 with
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
#include "flashwriter/files/firmware_file.h"

extern char** environ;

namespace {

constexpr uint32_t kDataBytes = 0xF00000;   // 15 MiB of data in 32-byte records: about 40 MB of text
constexpr uint32_t kRecordBytes = 32;
// Data from 0x001000, leaving out the title at 0 and the information records at 0xBFFF00.
constexpr uint32_t kFirstStart = 0x001000, kFirstEnd = 0xBFF000, kSecondStart = 0xC00000;
constexpr uint32_t kBlockSize = 65536;
constexpr const char* kChildFlag = "--firmware-load-child";

std::string g_self;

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
        m.text.reserve(41u << 20);
        fwmake::Bytes rec(kRecordBytes);
        for (uint32_t a = 0; a < kDataBytes; a += kRecordBytes) {
            for (uint32_t k = 0; k < kRecordBytes; ++k) rec[k] = static_cast<uint8_t>((a + k) * 31 + 7);
            uint32_t addr = a < kFirstEnd - kFirstStart ? kFirstStart + a : kSecondStart + (a - (kFirstEnd - kFirstStart));
            m.Rec(addr, rec);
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

Fixture& Files() {
    static Fixture f;
    return f;
}

// Runs argv to its end; gives its wall time and peak resident memory.
bool RunChild(std::vector<std::string> args, double* seconds, double* peakMiB) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    struct rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return false;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *peakMiB = ru.ru_maxrss / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Measure(benchmark::State& state, const std::vector<std::string>& args) {
    Fixture& f = Files();
    double peak = 0;
    for (auto _ : state) {
        double s = 0, p = 0;
        if (!RunChild(args, &s, &p)) {
            state.SkipWithError("child failed");
            return;
        }
        state.SetIterationTime(s);
        peak = std::max(peak, p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.textBytes));
    state.counters["text_MB"] = static_cast<double>(f.textBytes) / 1e6;
    state.counters["peak_MiB"] = peak;
}

void BM_LoadAndRecToRecV2(benchmark::State& state) { Measure(state, {g_self, kChildFlag, Files().mot}); }

void BM_SrecCatToBinary(benchmark::State& state) {
    if (access("/usr/bin/srec_cat", X_OK) != 0) {
        state.SkipWithError("srec_cat not installed (Debian package srecord)");
        return;
    }
    Measure(state, {"/usr/bin/srec_cat", Files().mot, "-motorola", "-o", Files().bin, "-binary"});
}

BENCHMARK(BM_LoadAndRecToRecV2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SrecCatToBinary)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int ChildLoad(const char* path) {
    TFirmwareFile f(nullptr);
    if (f.Load(path) != 0 || !f.RecToRecV2(kBlockSize)) return 1;
    return f.RecV2Size == kDataBytes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return ChildLoad(argv[2]);
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    g_self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

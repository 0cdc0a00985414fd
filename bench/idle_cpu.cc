// CPU of an idle open connection, per interface kind: the simulated printer
// runs as its own process (qvprinter-sim beside this program), so the
// figure is the library's alone: this process's CPU time (getrusage) over
// 10 s (0.5 s in the smoke run) with one open connection and no traffic,
// asynchronous mode where the kind has worker threads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_measure.h"
#include "qvlnkapi.h"
#include "sim_process.h"
#include "update_bench_setup.h"

namespace {

constexpr const char* kAddress = "127.30.251.1";

// One qvprinter-sim process with every front end, the library pointed at
// its pty and USB folders.
struct IdleRig {
    IdleRig() {
        if (folder.path.empty()) return;
        const std::string usbDir = folder.path + "/qvusb", prnDir = folder.path + "/usbprn";
        std::filesystem::create_directories(usbDir);
        std::filesystem::create_directories(prnDir);
        // Four lines: the pty, the network address, the two USB paths.
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--serial", "--net", kAddress, "--usb", usbDir, "--usbprn", prnDir}, 4);
        if (!sim->Ok()) return;
        ::setenv("QVLNK_DEVICE_MAP", folder.Write("map", "COM1=" + sim->Lines()[0] + "\n").c_str(), 1);
        ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
        ::setenv("QVLNK_QVUSB_DIR", usbDir.c_str(), 1);
        ::setenv("QVLNK_USBPRN_DIR", prnDir.c_str(), 1);
        ok = true;
    }
    updatebench::Folder folder;        // removed after the simulator has ended
    std::unique_ptr<SimProcess> sim;
    bool ok = false;
};

IdleRig& Sim() {
    static IdleRig s;
    return s;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void IdleCpu(benchmark::State& state, int32_t kind) {
    if (!Sim().ok) {
        state.SkipWithError("qvprinter-sim did not start");
        return;
    }
    COMM_SETTING s;
    std::memset(&s, 0, sizeof s);
    s.IF = kind;
    s.Synchro = kind == IF_USBPRN ? 1 : 0;
    s.BaudRate = 7;
    s.ByteSize = 8;
    if (kind == IF_NET) {
        const uint8_t ip[4] = {127, 30, 251, 1};
        std::memcpy(s.IP, ip, 4);
    }
    if (QVLNK_Open(&s) != 1) {
        state.SkipWithError("open failed");
        return;
    }
    const int ms = childmeasure::Smoke() ? 500 : 10000;
    double share = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // past the open's own traffic
        const double c0 = CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (CpuSeconds() - c0) / wall;
        state.SetIterationTime(wall);
    }
    QVLNK_Close();
    state.counters["cpu_percent_of_core"] = share * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
    struct Kind {
        const char* name;
        int32_t kind;
    };
    for (const Kind& k : {Kind{"IdleCpu/serial", IF_COM}, Kind{"IdleCpu/tcp", IF_NET}, Kind{"IdleCpu/usb_driver", IF_USB},
                          Kind{"IdleCpu/usb_printer_class", IF_USBPRN}}) {
        const int32_t kind = k.kind;
        benchmark::RegisterBenchmark(k.name, [kind](benchmark::State& st) { IdleCpu(st, kind); })
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

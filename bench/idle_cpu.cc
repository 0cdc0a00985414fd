// CPU of an idle open connection, per interface kind: the simulated printer
// runs as its own process (qvprinter-sim beside this program), so the
// figure is the library's alone: this process's CPU time (getrusage) over
// 10 s (0.5 s in the smoke run) with one open connection and no traffic,
// asynchronous mode where the kind has worker threads.
#include <benchmark/benchmark.h>
#include <signal.h>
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
#include <thread>
#include <vector>

#include "child_measure.h"
#include "qvlnkapi.h"

extern char** environ;

namespace {

constexpr const char* kAddress = "127.30.251.1";

// One qvprinter-sim process with every front end, killed at the end.
struct SimProcess {
    pid_t pid = -1;
    std::string dir, pty, usbDir, prnDir;
    bool ok = false;
    SimProcess() {
        std::string t = (std::filesystem::temp_directory_path() / "qvbench-idle-XXXXXX").string();
        if (!mkdtemp(t.data())) return;
        dir = t;
        usbDir = dir + "/qvusb";
        prnDir = dir + "/usbprn";
        std::filesystem::create_directories(usbDir);
        std::filesystem::create_directories(prnDir);
        const std::string sim =
            (std::filesystem::path(childmeasure::Self()).parent_path() / "qvprinter-sim").string();
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> args = {sim, "--serial", "--net", kAddress, "--usb", usbDir, "--usbprn", prnDir};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (!spawned) {
            close(out[0]);
            return;
        }
        // Four lines: the pty, the network address, the two USB paths.
        FILE* f = fdopen(out[0], "r");
        char line[1024];
        std::vector<std::string> lines;
        while (lines.size() < 4 && f && std::fgets(line, sizeof line, f)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            lines.push_back(s);
        }
        if (f) std::fclose(f);
        if (lines.size() < 4) return;
        pty = lines[0];
        std::ofstream(dir + "/map") << "COM1=" << pty << "\n";
        ::setenv("QVLNK_DEVICE_MAP", (dir + "/map").c_str(), 1);
        ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
        ::setenv("QVLNK_QVUSB_DIR", usbDir.c_str(), 1);
        ::setenv("QVLNK_USBPRN_DIR", prnDir.c_str(), 1);
        ok = true;
    }
    ~SimProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

SimProcess& Sim() {
    static SimProcess s;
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

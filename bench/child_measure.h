// Wall time and peak resident memory of a child program. A process's peak
// (ru_maxrss) starts from the memory of the process it was started from, so
// the measured program is started from a small helper (this benchmark
// re-executed with kMeasureFlag before it builds anything) and not from the
// benchmark itself; the helper hands the figures back through a file.
#pragma once
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace childmeasure {

constexpr const char* kMeasureFlag = "--measure-child";

inline std::string Self() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

inline bool Spawn(std::vector<std::string> args, int* status, rusage* ru) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    return wait4(pid, status, 0, ru) == pid;
}

// In main, before anything else: the helper's part. Returns -1 when argv is
// not the helper's, else the exit code.
inline int HelperMain(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], kMeasureFlag) != 0) return -1;
    std::vector<std::string> args(argv + 3, argv + argc);
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    rusage ru{};
    if (!Spawn(args, &status, &ru)) return 2;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ofstream(argv[2]) << secs << " " << ru.ru_maxrss << " "
                           << (WIFEXITED(status) ? WEXITSTATUS(status) : 128) << "\n";
    return 0;
}

// Runs args through the helper: wall seconds, peak MiB and the exit code.
inline bool Measure(const std::vector<std::string>& args, double* seconds, double* peakMiB, int* code = nullptr) {
    char tmpl[] = "/tmp/qvbench-measure-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    close(fd);
    std::vector<std::string> all = {Self(), kMeasureFlag, tmpl};
    all.insert(all.end(), args.begin(), args.end());
    int status = 0;
    rusage ru{};
    bool ok = Spawn(all, &status, &ru) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    long kb = 0;
    int rc = -1;
    std::ifstream(tmpl) >> *seconds >> kb >> rc;
    std::remove(tmpl);
    *peakMiB = kb / 1024.0;
    if (code) *code = rc;
    return ok && (code || rc == 0);
}

// True when the benchmark runs as CI's smoke run (one short iteration).
inline bool Smoke() {
    const char* v = std::getenv("QVLNK_BENCH_SMOKE");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace childmeasure

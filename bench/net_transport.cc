// Ethernet benchmarks against the simulated printer on loopback addresses
// 127.10.250.x: QVLNK_Write throughput of 64 MiB beside a raw socket send of
// the same bytes to the same simulator, the round trip of a one-byte status
// query, and the CPU an idle open connection costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm/classic_ports.h"
#include "comm/qvlnk.h"
#include "net_bench_sim.h"
#include "qvlnkapi.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kWriteChunk = 64u << 10;
// Limit for the simulator to receive a whole transfer; running past it turns the result into -1.
constexpr int kDrainTimeoutMs = 60000;

using netbench::Percentile;
using netbench::Sim;

// Fields not set here stay zero. The address bytes go in as written, so 127, 10, 250, 1 means
// 127.10.250.1.
COMM_SETTING Setting(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    COMM_SETTING s;
    std::memset(&s, 0, sizeof s);
    s.IF = IF_NET;
    s.IP[0] = a;
    s.IP[1] = b;
    s.IP[2] = c;
    s.IP[3] = d;
    return s;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 64 MiB through QVLNK_Write; seconds until the simulator has every byte.
double LibraryWrite(Sim& sim, const std::vector<uint8_t>& data, int32_t blockSize) {
    COMM_SETTING s = Setting(127, 10, 250, 1);
    // Opened before the clock starts, so connection setup is not part of the throughput.
    if (QVLNK_Open(&s) != 1) return -1;
    PortGet(IF_NET)->SetSendBlockSize(blockSize);
    // The simulator's count runs on across transfers, so each one waits for its own start plus 64
    // MiB.
    const uint64_t start = sim.front.TcpBytesReceived();
    auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off < data.size();) {
        int32_t n = static_cast<int32_t>(std::min(kWriteChunk, data.size() - off));
        int32_t w = 0;
        // The offset moves only when the call returns 1; otherwise the same chunk is offered again
        // after a short pause.
        if (QVLNK_Write(data.data() + off, n, &w) == 1)
            off += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));   // queue at its 4 MiB limit
    }
    // QVLNK_Write only queues, so stopping the clock after the loop would leave out up to 4 MiB
    // still waiting to be sent.
    bool drained = sim.front.WaitTcpBytes(start + data.size(), kDrainTimeoutMs);
    double secs = Seconds(t0);
    // Put back because the benchmarks that follow open the network port without choosing a block
    // size.
    PortGet(IF_NET)->SetSendBlockSize(1024);
    QVLNK_Close();
    return drained ? secs : -1;
}

// The same bytes with plain send calls of 64 KiB on a fresh connection.
double RawSend(Sim& sim, const std::vector<uint8_t>& data) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9100);
    ::inet_pton(AF_INET, "127.10.250.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    const uint64_t start = sim.front.TcpBytesReceived();
    auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off < data.size();) {
        // send may take less than it was offered, so the offset moves by its return value.
        // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t w = ::send(fd, data.data() + off, std::min(kWriteChunk, data.size() - off), MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    bool drained = sim.front.WaitTcpBytes(start + data.size(), kDrainTimeoutMs);
    double secs = Seconds(t0);
    ::close(fd);
    return drained ? secs : -1;
}

void WriteThroughput(benchmark::State& state) {
    const int32_t blockSize = static_cast<int32_t>(state.range(0));
    Sim sim("127.10.250.1");
    if (!sim.ok) {
        state.SkipWithError("simulator did not start on 127.10.250.1");
        return;
    }
    sim.front.SetSink(true);
    std::vector<uint8_t> data(kTotal);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131u);
    double libTotal = 0, rawTotal = 0;
    for (auto _ : state) {
        // The two transfers alternate within one iteration and each closes its connection before
        // returning, so they do not compete and both meet similar machine load.
        double lib = LibraryWrite(sim, data, blockSize);
        double raw = RawSend(sim, data);
        if (lib < 0 || raw < 0) {
            state.SkipWithError("transfer did not complete");
            return;
        }
        // Only the library's time becomes the benchmark's time; the raw time appears in the
        // counters alone.
        state.SetIterationTime(lib);
        libTotal += lib;
        rawTotal += raw;
    }
    const double mib = static_cast<double>(kTotal) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["lib_MiB_per_s"] = mib / libTotal;
    state.counters["raw_MiB_per_s"] = mib / rawTotal;
    // Both sides move the same bytes, so the inverse ratio of times is the ratio of speeds: 0.8 s
    // for the library against 0.4 s raw gives 0.5.
    state.counters["lib_to_raw"] = rawTotal / libTotal;
    state.SetBytesProcessed(static_cast<int64_t>(kTotal) * state.iterations());
}
BENCHMARK(WriteThroughput)->Arg(1024)->Arg(65536)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void StatusRoundTrip(benchmark::State& state) {
    Sim sim("127.10.250.2");
    COMM_SETTING s = Setting(127, 10, 250, 2);
    if (!sim.ok || QVLNK_Open(&s) != 1) {
        state.SkipWithError("no connection to 127.10.250.2");
        return;
    }
    const uint8_t query[] = {0x10, 0x04, 0x01};
    std::vector<double> us;
    // Room for more than the 2000 registered iterations, so no reallocation falls inside the loop.
    us.reserve(20000);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int32_t w = 0, got = 0;
        uint8_t buf[16];
        QVLNK_Write(query, sizeof query, &w);
        if (QVLNK_Read(buf, sizeof buf, &got) != RESPONSE_REALTIME_STATUS) {
            state.SkipWithError("no status byte");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        // After the sample is taken, so clearing the model does not count towards the round trip.
        sim.model.ClearReceived();
    }
    // The library's connection is closed before the plain socket connects to the same simulator;
    // the anchor's 100 attempts, 20 ms apart, allow about 2 s for that.
    QVLNK_Close();
    if (us.empty()) return;
    // Percentile sorts in place, so the samples lose their time order here. With 2000 samples p99
    // is the element at index 1980 and p50 the one at 1000.
    const double p99 = Percentile(us, 99);
    state.counters["p50_us"] = Percentile(us, 50);
    state.counters["p99_us"] = p99;

    // The anchor: the same query and answer through a plain socket with the
    // same simulator.
    netbench::PlainStatusAnchor(state, sim, "127.10.250.2", 100, query, sizeof query, us.size(), p99);
}
BENCHMARK(StatusRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// User and system time of all threads in the process, so work on the library's threads counts
// although the caller only sleeps.
double ProcessCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The whole process: the library's sender, receiver and status receiver
// and the simulator's own (mostly sleeping) thread.
void IdleConnectionCpu(benchmark::State& state) {
    Sim sim("127.10.250.3");
    COMM_SETTING s = Setting(127, 10, 250, 3);
    if (!sim.ok || QVLNK_Open(&s) != 1) {
        state.SkipWithError("no connection to 127.10.250.3");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const double c0 = ProcessCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double wall = Seconds(t0);
        // CPU time over wall time: 0.05 s used in 10 s is 0.005, shown as 0.5 percent. Several
        // busy threads together could exceed 100.
        share = (ProcessCpuSeconds() - c0) / wall;
        state.SetIterationTime(wall);
    }
    QVLNK_Close();
    state.counters["cpu_percent_of_core"] = share * 100.0;
}
// One iteration, since each one sleeps for 10 s.
BENCHMARK(IdleConnectionCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// The variable is set before any benchmark opens a port, and the final 0 keeps a value already
// present in the environment.
int main(int argc, char** argv) {
    // Benchmarks talk to loopback only, like the tests.
    ::setenv("QVLNK_LOOPBACK_ONLY", "1", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

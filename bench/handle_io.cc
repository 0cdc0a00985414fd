// The handle interface against simulated network printers on 127.10.251.x:
// the round trip of a one-byte status query through qvlnk_write and
// qvlnk_read_response, beside a plain socket doing the same; the same round
// trip over a pty to a simulated serial printer, beside plain write() and
// read() on the same pty; and eight handles streaming at once, each to its
// own printer, as total throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <termios.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_measure.h"
#include "net_bench_sim.h"
#include "pty_front_end.h"
#include "qvlnk.h"

namespace {

using netbench::MicrosSince;
using netbench::Percentile;
using netbench::Sim;

constexpr uint8_t kStatusQuery[] = {0x10, 0x04, 0x01};

// One status query and its answer per iteration on p, then p closed: from
// the call to the answer in hand (p50_us, p99_us), and from the simulator
// handing the answer to the line (front.LastOutput()) to qvlnk_read_response
// returning (land_p50_us, land_p99_us). The microseconds of every round
// trip, empty when the first one failed.
template <class FrontEnd>
std::vector<double> StatusRoundTrips(benchmark::State& state, qvlnk_printer* p, qvsim::PrinterModel& model,
                                     const FrontEnd& front) {
    std::vector<double> us, land;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uint8_t buf[16];
        size_t len = 0;
        int32_t kind = 0;
        if (qvlnk_write(p, kStatusQuery, sizeof kStatusQuery, 2000) != QVLNK_OK ||
            qvlnk_read_response(p, buf, sizeof buf, &len, &kind, 2000) != QVLNK_OK) {
            state.SkipWithError(qvlnk_last_error(p));
            break;
        }
        us.push_back(MicrosSince(t0));
        land.push_back(MicrosSince(front.LastOutput()));
        model.ClearReceived();
    }
    qvlnk_close(p);
    if (us.empty()) return us;
    state.counters["p50_us"] = Percentile(us, 50);
    state.counters["p99_us"] = Percentile(us, 99);
    state.counters["land_p50_us"] = Percentile(land, 50);
    state.counters["land_p99_us"] = Percentile(land, 99);
    return us;
}

void HandleStatusRoundTrip(benchmark::State& state) {
    const char* address = "127.10.251.2";
    Sim sim(address);
    qvlnk_printer* p = nullptr;
    if (!sim.ok || qvlnk_open("tcp://127.10.251.2", nullptr, &p) != QVLNK_OK) {
        state.SkipWithError(qvlnk_last_error(nullptr));
        return;
    }
    std::vector<double> us = StatusRoundTrips(state, p, sim.model, sim.front);
    if (us.empty()) return;
    const double p99 = Percentile(us, 99);

    netbench::PlainStatusAnchor(state, sim, address, 1, kStatusQuery, sizeof kStatusQuery, us.size(), p99);
}
BENCHMARK(HandleStatusRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same status round trip over a pty (serial:PATH at 115200 baud, which
// the pty does not enforce), then plain write() and read() on the pty with
// the handle closed.
void HandlePtyStatusRoundTrip(benchmark::State& state) {
    qvsim::PrinterModel model;
    qvsim::PtyFrontEnd pty(model);
    std::string error;
    if (!pty.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    qvlnk_printer* p = nullptr;
    const std::string target = "serial:" + pty.Path() + "?baud=115200";
    if (qvlnk_open(target.c_str(), nullptr, &p) != QVLNK_OK) {
        state.SkipWithError(qvlnk_last_error(nullptr));
        return;
    }
    std::vector<double> us = StatusRoundTrips(state, p, model, pty);
    if (us.empty()) return;
    const double p99 = Percentile(us, 99);

    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    auto write = [](int f) { return ::write(f, kStatusQuery, sizeof kStatusQuery) == static_cast<ssize_t>(sizeof kStatusQuery); };
    netbench::PlainRoundTrips(state, fd, us.size(), write, pty, model, p99);
}
BENCHMARK(HandlePtyStatusRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Eight handles, one thread each, every one writing its share to its own
// simulated printer; the time until every printer holds every byte.
void EightHandlesStreaming(benchmark::State& state) {
    constexpr int kHandles = 8;
    const size_t each = childmeasure::Smoke() ? (1u << 20) : (16u << 20);
    std::vector<std::unique_ptr<Sim>> sims;
    std::vector<qvlnk_printer*> printers(kHandles, nullptr);
    for (int i = 0; i < kHandles; ++i) {
        const std::string address = "127.10.251." + std::to_string(10 + i);
        sims.push_back(std::make_unique<Sim>(address));
        sims.back()->front.SetSink(true);
        if (!sims.back()->ok || qvlnk_open(("tcp://" + address).c_str(), nullptr, &printers[i]) != QVLNK_OK) {
            state.SkipWithError(qvlnk_last_error(nullptr));
            for (qvlnk_printer* p : printers) qvlnk_close(p);
            return;
        }
    }
    std::vector<uint8_t> data(64u << 10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131u);
    double total = 0;
    for (auto _ : state) {
        std::vector<uint64_t> start(kHandles);
        for (int i = 0; i < kHandles; ++i) start[i] = sims[i]->front.TcpBytesReceived();
        std::atomic<bool> failed{false};
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < kHandles; ++i) {
            threads.emplace_back([&, i] {
                for (size_t off = 0; off < each; off += data.size())
                    if (qvlnk_write(printers[i], data.data(), data.size(), 10000) != QVLNK_OK) {
                        failed = true;
                        return;
                    }
                if (!sims[i]->front.WaitTcpBytes(start[i] + each, 60000)) failed = true;
            });
        }
        for (std::thread& t : threads) t.join();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (failed) {
            state.SkipWithError("a handle's stream did not arrive");
            break;
        }
        state.SetIterationTime(secs);
        total += secs;
    }
    for (qvlnk_printer* p : printers) qvlnk_close(p);
    if (total > 0)
        state.counters["total_MiB_per_s"] =
            static_cast<double>(each) * kHandles * static_cast<double>(state.iterations()) / (1 << 20) / total;
}
BENCHMARK(EightHandlesStreaming)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Shared pieces of the network benchmarks: a simulated network printer in
// this process, and the plain-socket anchor a library round trip is set
// against (send() and a blocking read() of the one status byte).
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net_front_end.h"
#include "net_status_responder.h"
#include "printer_model.h"

namespace netbench {

struct Sim {
    explicit Sim(const std::string& address) : status(), front(model, status) {
        qvsim::NetFrontEndOptions o;
        o.address = address;
        ok = front.Start(o, nullptr);
    }
    qvsim::PrinterModel model;
    qvsim::NetStatusResponder status;
    qvsim::NetFrontEnd front;
    bool ok = false;
};

// The pct-th percentile of v (sorted in place); v must not be empty.
inline double Percentile(std::vector<double>& v, size_t pct) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * pct / 100)];
}

// A TCP connection to address:9100 without send delay, tried up to
// `attempts` times 20 ms apart (the printer may be restarting); -1 if none.
inline int ConnectPlain(const std::string& address, int attempts) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9100);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

// Microseconds from `from` to now.
inline double MicrosSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from).count();
}

// The plain anchor on fd (closed at the end; -1: none): `count` round trips,
// each sendQuery() then a blocking read() of the one status byte; its p50
// and p99 as plain_p50_us and plain_p99_us, the library's p99 against it,
// and from the answer handed to the line (front.LastOutput()) to read()
// returning as plain_land_p50_us and plain_land_p99_us.
template <class FrontEnd, class SendQuery>
void PlainRoundTrips(benchmark::State& state, int fd, size_t count, SendQuery sendQuery, const FrontEnd& front,
                     qvsim::PrinterModel& model, double libraryP99) {
    std::vector<double> plain, land;
    for (size_t i = 0; fd >= 0 && i < count; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        uint8_t b = 0;
        if (!sendQuery(fd) || ::read(fd, &b, 1) != 1) break;
        plain.push_back(MicrosSince(t0));
        land.push_back(MicrosSince(front.LastOutput()));
        model.ClearReceived();
    }
    if (fd >= 0) ::close(fd);
    if (plain.empty()) return;
    const double plain99 = Percentile(plain, 99);
    state.counters["plain_p50_us"] = Percentile(plain, 50);
    state.counters["plain_p99_us"] = plain99;
    state.counters["p99_to_plain"] = libraryP99 / plain99;
    state.counters["plain_land_p50_us"] = Percentile(land, 50);
    state.counters["plain_land_p99_us"] = Percentile(land, 99);
}

// The anchor of a network printer: the round trips on a plain socket to the
// same simulator.
inline void PlainStatusAnchor(benchmark::State& state, Sim& sim, const std::string& address, int attempts,
                              const uint8_t* query, size_t length, size_t count, double libraryP99) {
    auto send = [&](int fd) { return ::send(fd, query, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length); };
    PlainRoundTrips(state, ConnectPlain(address, attempts), count, send, sim.front, sim.model, libraryP99);
}

}  // namespace netbench

// What the fleet-watching tests share: simulated network printers in this
// process on their own range 127.92.<slot>.x (the slot from the process id
// keeps two builds running the suite at once apart; .1 is the exporter's
// and Prometheus' address, .254 is never served), their status changed at
// run time, a temporary folder, and an HTTP GET with a bounded wait.
#pragma once
#include "address_slot.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_process.h"
#include "e2e/update_fixture.h"
#include "transports/net_sim_fixture.h"

namespace qvmon_test {

using nlohmann::json;
using qvcli_test::CliOptions;
using qvcli_test::CliProcess;
using qvcli_test::CliResult;

inline std::string MonAddress(int host) {
    static const int slot = qvtest::ClaimAddressSlot(92, 200);
    return "127.92." + std::to_string(slot) + "." + std::to_string(host);
}
inline std::string HostAddress() { return MonAddress(1); }
inline std::string NobodyTarget() { return "tcp://" + MonAddress(254); }

// A port nobody listens on at `address` right now.
inline int FreePort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The real-time status answers of a condition, n = 1..4.
struct StatusBytes {
    uint8_t n1 = 0x12, n2 = 0x12, n3 = 0x12, n4 = 0x12;
};
inline StatusBytes Fine() { return {}; }
inline StatusBytes PaperNearEnd() { return {0x12, 0x12, 0x12, 0x1E}; }
inline StatusBytes PaperEnd() { return {0x1A, 0x32, 0x12, 0x7E}; }
inline StatusBytes CoverOpen() { return {0x1A, 0x16, 0x12, 0x12}; }

// One simulated network printer whose status a test changes while it runs.
struct MonPrinter : qvtest::NetSimPrinter {
    explicit MonPrinter(const std::string& at, qvsim::PrinterProfile profile = qvsim::PrinterProfile())
        : qvtest::NetSimPrinter(at, 0, profile), address(at) {}
    void SetStatus(const StatusBytes& s) {
        model.EditProfile([&](qvsim::PrinterProfile& p) {
            p.realtimeStatusOf[1] = s.n1;
            p.realtimeStatusOf[2] = s.n2;
            p.realtimeStatusOf[3] = s.n3;
            p.realtimeStatusOf[4] = s.n4;
        });
    }
    // Silent: neither the interface nor the printer answers.
    void SetSilent(bool silent) { status.SetFault(silent ? qvsim::NetFault::Silent : qvsim::NetFault::None); }
    std::string Target() const { return "tcp://" + address; }
    std::string address;
};

// Waits for `done`, looking every 50 ms, at most `ms`.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// GET http://address:port/path: the status (-1: no connection) and body.
struct HttpAnswer {
    int status = -1;
    std::string body;
};
HttpAnswer HttpGet(const std::string& address, int port, const std::string& path);

// qvlnk exporter run as a child on HostAddress(), its port from its first line.
class ExporterRun {
public:
    explicit ExporterRun(const std::vector<std::string>& args) {
        std::vector<std::string> all{"exporter", "--listen", HostAddress() + ":0"};
        all.insert(all.end(), args.begin(), args.end());
        CliOptions o;
        o.limitMs = 120000;
        m_process = std::make_unique<CliProcess>(all, o);
        if (m_process->WaitFor("listening on http://", 10000, true)) {
            std::string out = m_process->Output();
            size_t at = out.find("http://" + HostAddress() + ":");
            if (at != std::string::npos) m_port = std::atoi(out.c_str() + at + 8 + HostAddress().size());
        }
        EXPECT_GT(m_port, 0) << "the exporter did not start: " << m_process->Output() << m_process->Errors();
    }
    int Port() const { return m_port; }
    CliProcess& Process() { return *m_process; }
    HttpAnswer Get(const std::string& path) const { return HttpGet(HostAddress(), m_port, path); }

private:
    std::unique_ptr<CliProcess> m_process;
    int m_port = 0;
};

// A hosts file in `dir`.
inline std::string WriteHosts(qvupdate::TempFolder& dir, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return dir.Write("hosts.txt", text);
}

}  // namespace qvmon_test

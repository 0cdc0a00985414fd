// ExporterServer: the HTTP side of `qvlnk exporter`: /metrics (the fleet's
// series from the background poll, and the exporter's own), /probe?target=
// (one network printer probed on request, for Prometheus' multi-target
// relabelling), / (the status page) and /status.json (what the page shows).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fleet_poller.h"

namespace httplib {
class Server;
}

namespace qvcli {

struct ListenAddress {
    std::string host;   // dotted IPv4
    int port = 0;       // 0: any free port
};

// "127.0.0.1:9464"; false with *error naming the word.
bool ParseListenAddress(const std::string& word, ListenAddress* out, std::string* error);

class ExporterServer {
public:
    // poller: the fleet (may have no printers: /probe only); probeJobs:
    // the most /probe requests probing at once.
    ExporterServer(FleetPoller& poller, int probeJobs);
    ~ExporterServer();

    // Binds the address; false with *error.
    bool Bind(const ListenAddress& address, std::string* error);
    int Port() const { return m_port; }
    // Serves until Stop (from any thread).
    void Serve();
    void Stop();

    // The answers, also for tests without a socket.
    std::string Metrics();
    // The /probe answer for target; *status the HTTP status (400: a bad
    // target, 503: too many probes at once).
    std::string ProbeMetrics(const std::string& target, int* status);

private:
    struct CachedInfo {
        qvlnk_printer_info info;
        std::chrono::steady_clock::time_point at;
    };

    FleetPoller& m_poller;
    int m_probeJobs;
    std::atomic<int> m_probing{0};
    std::mutex m_cacheLock;
    std::map<std::string, CachedInfo> m_infoCache;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
};

}  // namespace qvcli

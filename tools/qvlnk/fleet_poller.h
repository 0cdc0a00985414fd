// FleetPoller: rounds of probes over the printers of a hosts file, at most
// `jobs` at once, each bounded by the printer's own time-out, so a silent
// printer costs one worker its time-out and nothing more. It keeps each
// printer's last probe, its identity (read on the first answer, after it
// was unreachable, and then hourly: the identity query waits for the
// printer to settle, which a status look does not), its condition with
// since when, and counts for the exporter's own series. Thread-safe:
// rounds run on one thread, snapshots are taken from any.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fleet_hosts.h"
#include "metrics_text.h"
#include "printer_condition.h"
#include "printer_probe.h"

namespace qvcli {

struct FleetPrinter {
    FleetHost host;
    bool probed = false;
    ProbeResult last;
    bool haveInfo = false;
    qvlnk_printer_info info{};
    std::chrono::steady_clock::time_point infoAt{};
    bool infoStale = false;          // unreachable since the identity was read
    Condition condition = Condition::Unknown;
    double conditionSince = 0;       // seconds since 1970
    WatchedState watched;
};

class FleetPoller {
public:
    // Called from a worker as soon as a printer's probe shows changes.
    using ChangeFn = std::function<void(const FleetPrinter& printer, const std::vector<StateChange>& changes)>;

    FleetPoller(std::vector<FleetHost> hosts, int jobs, int32_t timeoutMs);

    // Every probe also reads the identity (inventory).
    void SetAlwaysInfo(bool always) { m_alwaysInfo = always; }
    // Never reads the identity (watch).
    void SetNoInfo(bool none) { m_noInfo = none; }

    // One round over every printer; returns when all are done or `stop`.
    void Round(const ChangeFn& onChange = nullptr);
    // A round every `interval` (start to start) until Stop.
    void RunRounds(std::chrono::milliseconds interval, const ChangeFn& onChange = nullptr);
    // Ends the round under way and RunRounds; from any thread.
    void Stop();

    std::vector<FleetPrinter> Snapshot() const;
    // Calls `f` with the printers under the poller's lock: no copy of a
    // fleet for each scrape (keep `f` short; probes wait for it).
    void Visit(const std::function<void(const std::vector<FleetPrinter>&)>& f) const;
    ExporterStats Stats() const;
    // Counts a probe made outside the rounds (/probe).
    void Count(const ProbeResult& probe);
    size_t Size() const { return m_printers.size(); }
    const PrinterProbe& Probe() const { return m_probe; }

private:
    bool NeedsInfo(const FleetPrinter& p) const;   // under m_lock
    void ProbeOne(size_t index, bool withInfo, const ChangeFn& onChange);
    void RunJobs(const std::vector<size_t>& indexes, bool withInfo, const ChangeFn& onChange);

    std::vector<FleetPrinter> m_printers;
    int m_jobs;
    PrinterProbe m_probe;
    bool m_alwaysInfo = false;
    bool m_noInfo = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_waitLock;
    std::condition_variable m_wake;   // RunRounds' wait between rounds
    mutable std::mutex m_lock;
    ExporterStats m_stats;
};

// Seconds since 1970, now.
double WallSeconds();

}  // namespace qvcli

namespace qvcli {
// "2027-01-03T17:55:01.250Z" of seconds since 1970.
std::string IsoTime(double seconds);
}  // namespace qvcli

/*
 * Runs probes over a fixed list of printers on a few threads and merges the results into one
 * record per printer. A round hands indexes to RunJobs, whose workers call ProbeOne; that talks to
 * the printer unlocked, then updates the record under m_lock, which the readers take too.
 * m_waitLock is separate and covers only the sleep between rounds, so Stop does not wait for a
 * reader.
 */
#include "fleet_poller.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace qvcli {

namespace {

constexpr auto kInfoRefresh = std::chrono::hours(1);

}  // namespace

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// jobs is raised to at least 1: with 0 RunJobs would have no worker, and a negative value would
// become a huge size_t there.
FleetPoller::FleetPoller(std::vector<FleetHost> hosts, int jobs, int32_t timeoutMs)
    : m_jobs(std::max(1, jobs)), m_probe(timeoutMs) {
    for (FleetHost& h : hosts) {
        FleetPrinter p;
        p.host = std::move(h);
        m_printers.push_back(std::move(p));
    }
    m_stats.printers = m_printers.size();
    // The usual reasons start at 0, so a rate over them works from the first scrape.
    for (qvlnk_result r : {QVLNK_ERR_TIMEOUT, QVLNK_ERR_REFUSED, QVLNK_ERR_BUSY, QVLNK_ERR_PROTOCOL})
        m_stats.errorsByReason[ProbeErrorWord(r)] = 0;
}

// The identity pass of a round comes through here as well, so one printer can count twice per
// round.
void FleetPoller::Count(const ProbeResult& probe) {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_stats.printersProbed;
    if (probe.result != QVLNK_OK) ++m_stats.errorsByReason[ProbeErrorWord(probe.result)];
}

bool FleetPoller::NeedsInfo(const FleetPrinter& p) const {
    if (m_noInfo) return false;
    if (m_alwaysInfo) return true;
    return !p.haveInfo || p.infoStale || std::chrono::steady_clock::now() - p.infoAt > kInfoRefresh;
}

void FleetPoller::ProbeOne(size_t index, bool withInfo, const ChangeFn& onChange) {
    // No lock is held during the probe, or one silent printer would block the readers. The target
    // can be read unlocked because the hosts do not change after construction.
    ProbeResult r = m_probe.Run(m_printers[index].host.target, withInfo);
    Count(r);
    std::vector<StateChange> changes;
    FleetPrinter copy;
    {
        std::lock_guard<std::mutex> g(m_lock);
        FleetPrinter& p = m_printers[index];
        p.probed = true;
        if (r.haveInfo) {
            p.haveInfo = true;
            p.info = r.info;
            p.infoAt = std::chrono::steady_clock::now();
            p.infoStale = false;
        }
        // Back from being unreachable it may be another printer, or one
        // just given new firmware: its identity is read again.
        if (!r.reachable) p.infoStale = true;
        p.last = std::move(r);
        Condition c = ConditionOf(p.last);
        if (c != p.condition) {
            p.condition = c;
            p.conditionSince = WallSeconds();
        }
        WatchedState next = NextState(p.watched, p.last);
        // Compared before p.watched is overwritten, or no change would show.
        changes = Changes(p.watched, next);
        p.watched = next;
        // The copy lets the callback run after m_lock is released, so it can call Snapshot or
        // Stats without a deadlock.
        if (onChange && !changes.empty()) copy = p;
    }
    if (onChange && !changes.empty()) onChange(copy, changes);
}

void FleetPoller::RunJobs(const std::vector<size_t>& indexes, bool withInfo, const ChangeFn& onChange) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        // m_stop is tested before an index is taken: probes under way run to their end, the rest
        // are left out.
        for (size_t i; !m_stop && (i = next++) < indexes.size();) ProbeOne(indexes[i], withInfo, onChange);
    };
    size_t n = std::min<size_t>(static_cast<size_t>(m_jobs), indexes.size());
    std::vector<std::thread> workers;
    // The calling thread is one of the workers: 8 jobs over 3 indexes start 2 threads.
    for (size_t i = 1; i < n; ++i) workers.emplace_back(work);
    if (n > 0) work();
    for (std::thread& t : workers) t.join();
}

void FleetPoller::Round(const ChangeFn& onChange) {
    auto start = std::chrono::steady_clock::now();
    std::vector<size_t> all(m_printers.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    if (m_alwaysInfo) {
        RunJobs(all, true, onChange);
    } else {
        // Every status first; the identity (whose query waits for the
        // printer to settle) after, for those that need it, so the first
        // round's states are there as fast as any other round's.
        RunJobs(all, false, onChange);
        std::vector<size_t> needInfo;
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (size_t i : all)
                if (m_printers[i].last.haveStatus && NeedsInfo(m_printers[i])) needInfo.push_back(i);
        }
        RunJobs(needInfo, true, onChange);
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_stats.pollSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m_stats.lastPollTime = WallSeconds();
    ++m_stats.pollRounds;
}

std::vector<FleetPrinter> FleetPoller::Snapshot() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_printers;
}

void FleetPoller::Visit(const std::function<void(const std::vector<FleetPrinter>&)>& f) const {
    std::lock_guard<std::mutex> g(m_lock);
    f(m_printers);
}

ExporterStats FleetPoller::Stats() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_stats;
}

}  // namespace qvcli

namespace qvcli {

void FleetPoller::Stop() {
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        // Set under the lock so that it cannot fall between RunRounds' test and its sleep, where
        // the wake-up would be lost. Nothing clears it again.
        m_stop = true;
    }
    m_wake.notify_all();
}

void FleetPoller::RunRounds(std::chrono::milliseconds interval, const ChangeFn& onChange) {
    while (!m_stop) {
        // Taken before the round: with an interval of 30 s and a round of 12 s the wait is 18 s. A
        // round longer than the interval is followed by the next at once.
        auto next = std::chrono::steady_clock::now() + interval;
        Round(onChange);
        std::unique_lock<std::mutex> g(m_waitLock);
        m_wake.wait_until(g, next, [&] { return m_stop.load(); });
    }
}

std::string IsoTime(double seconds) {
    long long ms = static_cast<long long>(seconds * 1000.0);
    long long days = ms / 86400000, rest = ms % 86400000;
    // Civil date from days since 1970 (H. Hinnant's algorithm).
    long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // Years are counted from March, so the leap day comes last. For 1.25 s: z is 719468, era 4,
    // doe 135080, yoe 369, doy 306 and mp 10, which gives day 1, month 1 and, with the carry for
    // January, year 1970.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", y, m, d, rest / 3600000,
                  rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
    return buf;
}

}  // namespace qvcli

/*
 * Pumps many front ends from one epoll thread, addressing them by number rather than by pointer.
 * Run turns ready sockets, posted ids and expired timers back into front ends through m_members,
 * and gives them a turn in Service, which afterwards renews the client's epoll entry and the
 * timer. m_lock is held through those turns, while m_postLock covers just the stop flag and the
 * posted ids. Start must come before Add, because it makes the epoll set that Add registers with.
 */
#include "net_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net_front_end.h"

namespace qvsim {
namespace {

// An epoll entry's data: the front end's id and which of its sockets.
constexpr uint64_t kWakeData = 0;
// Three bits hold the Socket values 0 to 4. Id 5 with Client (4) packs to 5 * 8 + 4 = 44; Run gets
// back 44 >> 3 = 5 and 44 & 7 = 4. Ids start at 1, so no socket's data equals kWakeData.
constexpr int kKindBits = 3;
constexpr int kEventsAtOnce = 256;

}  // namespace

uint64_t NetLoop::Data(uint64_t id, int which) { return (id << kKindBits) | static_cast<uint64_t>(which); }

NetLoop::~NetLoop() { Stop(); }

bool NetLoop::Start(std::string* error) {
    if (m_thread.joinable()) return true;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeData;
    if (m_epoll < 0 || m_event < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_event, &e) != 0) {
        if (error) *error = std::string("epoll: ") + std::strerror(errno);
        // Closes whichever descriptor was made; the error text is built first because these calls
        // may change errno.
        Stop();
        return false;
    }
    m_buf.assign(kReadChunk, 0);
    {
        std::lock_guard<std::mutex> g(m_postLock);
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void NetLoop::Stop() {
    {
        std::lock_guard<std::mutex> g(m_postLock);
        m_stop = true;
    }
    if (m_event >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_event, &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
    // Closed only after the join, since Run uses both descriptors until it returns.
    for (int* fd : {&m_epoll, &m_event}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool NetLoop::Add(NetFrontEnd* fe, std::string* error) {
    std::lock_guard<std::mutex> g(m_lock);
    // Ids are not reused, so an event or post left from a removed front end finds no member
    // instead of reaching a newer one.
    const uint64_t id = m_nextId++;
    const std::pair<int, NetFrontEnd::Socket> sockets[] = {{fe->m_listen, NetFrontEnd::Socket::Listen},
                                                           {fe->m_udp, NetFrontEnd::Socket::Udp},
                                                           {fe->m_bcast, NetFrontEnd::Socket::Broadcast}};
    for (const auto& [fd, which] : sockets) {
        if (fd < 0) continue;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = Data(id, static_cast<int>(which));
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) != 0) {
            if (error) *error = std::string("epoll_ctl: ") + std::strerror(errno);
            // Undoes a partial registration; deleting a socket that was not yet added just fails,
            // and the result is ignored.
            for (const auto& [added, w] : sockets)
                if (added >= 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, added, nullptr);
            return false;
        }
    }
    fe->m_loopId = id;
    fe->m_clientRegistered = false;
    m_members[id] = fe;
    fe->m_loopListener = fe->m_model.AddOutputListener([this, id] { Post(id); });
    return true;
}

// Must not be called from within a turn: the loop's thread already holds m_lock there, and the
// mutex is not recursive. A second call finds no member and changes nothing.
void NetLoop::Remove(NetFrontEnd* fe) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_members.erase(fe->m_loopId)) return;
    for (int fd : {fe->m_listen, fe->m_udp, fe->m_bcast})
        if (fd >= 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (fe->m_client >= 0 && fe->m_clientRegistered) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fe->m_client, nullptr);
    fe->m_clientRegistered = false;
    // The entry in m_timers stays; when it expires, Run finds no member for its id and drops it.
    m_timerOf.erase(fe->m_loopId);
    if (fe->m_loopListener) fe->m_model.RemoveOutputListener(fe->m_loopListener);
    fe->m_loopListener = 0;
}

// Takes m_postLock alone, so it can be called while m_lock is held, even from the loop's own
// thread during a turn.
void NetLoop::Post(uint64_t id) {
    {
        std::lock_guard<std::mutex> g(m_postLock);
        m_posted.push_back(id);
    }
    const uint64_t one = 1;
    (void)!::write(m_event, &one, sizeof one);
}

size_t NetLoop::Members() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_members.size();
}

// Epoll reports a socket for as long as it is ready, so a POLLOUT left set with nothing to send
// would keep waking the loop. If epoll_ctl fails, the recorded state stays as it was and the next
// turn tries again.
void NetLoop::SyncClient(uint64_t id, NetFrontEnd* fe) {
    if (fe->m_client < 0) return;
    const short want = fe->ClientEvents();
    if (fe->m_clientRegistered && want == fe->m_clientRegisteredEvents) return;
    epoll_event e{};
    e.events = static_cast<uint32_t>(want);
    e.data.u64 = Data(id, static_cast<int>(NetFrontEnd::Socket::Client));
    const int op = fe->m_clientRegistered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(m_epoll, op, fe->m_client, &e) == 0) {
        fe->m_clientRegistered = true;
        fe->m_clientRegisteredEvents = want;
    }
}

void NetLoop::Service(uint64_t id, NetFrontEnd* fe, int which, uint32_t events) {
    fe->Service(static_cast<NetFrontEnd::Socket>(which), events, m_buf.data(), m_buf.size());
    SyncClient(id, fe);
    // A reply that falls due later: a timer wakes the loop for it.
    const int64_t due = fe->m_model.MsUntilOutput();
    if (due < 0) return;
    const Clock::time_point at = Clock::now() + std::chrono::milliseconds(due);
    // One timer a front end, the earliest: a flood of input beside a late
    // reply does not pile up timers.
    auto [it, fresh] = m_timerOf.try_emplace(id, at);
    // With a timer at 50 ms, a reply due at 80 adds nothing, as the turn at 50 asks the model
    // again. One due at 20 takes over in m_timerOf; the entry for 50 remains in m_timers and costs
    // one extra turn.
    if (!fresh && it->second <= at) return;
    it->second = at;
    m_timers.emplace(at, id);
}

void NetLoop::Run() {
    epoll_event events[kEventsAtOnce];
    std::vector<uint64_t> posted;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!m_timers.empty()) {
                const auto left = m_timers.begin()->first - Clock::now();
                // Rounded up: 0.4 ms left waits 1 ms, where truncation would give 0 and spin until
                // the timer expired.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeout = ms < 0 ? 0 : static_cast<int>(ms);
            }
        }
        const int n = ::epoll_wait(m_epoll, events, kEventsAtOnce, timeout);
        // After a signal n is -1, so the event loop below is skipped but posts and timers are
        // still handled.
        if (n < 0 && errno != EINTR) return;
        {
            std::lock_guard<std::mutex> g(m_postLock);
            if (m_stop) return;
            posted.swap(m_posted);
        }
        std::lock_guard<std::mutex> g(m_lock);
        for (int i = 0; i < n; ++i) {
            const uint64_t data = events[i].data.u64;
            if (data == kWakeData) {
                uint64_t count = 0;
                (void)!::read(m_event, &count, sizeof count);
                continue;
            }
            const uint64_t id = data >> kKindBits;
            auto it = m_members.find(id);
            if (it != m_members.end())
                Service(id, it->second, static_cast<int>(data & ((1u << kKindBits) - 1)), events[i].events);
        }
        for (uint64_t id : posted) {
            auto it = m_members.find(id);
            if (it != m_members.end()) Service(id, it->second, 0, 0);
        }
        posted.clear();
        // Timers that fell due; a front end with a later reply sets a new one.
        const auto now = Clock::now();
        // Ids are collected before any turn runs, because Service inserts into the timer maps
        // being walked here.
        std::vector<uint64_t> due;
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            const auto [at, id] = *m_timers.begin();
            m_timers.erase(m_timers.begin());
            auto of = m_timerOf.find(id);
            // Cleared before the turn, or Service would take the expired time for an earlier timer
            // and set no new one. A superseded entry does not match and leaves the current one in
            // place.
            if (of != m_timerOf.end() && of->second == at) m_timerOf.erase(of);
            due.push_back(id);
        }
        for (uint64_t id : due) {
            auto it = m_members.find(id);
            if (it != m_members.end()) Service(id, it->second, 0, 0);
        }
    }
}

}  // namespace qvsim

// NetLoop: one thread that pumps many network front ends (the printers of
// a fleet), waiting on all their sockets with epoll, so a thousand printers
// need a handful of threads, not a thousand. Each front end runs the same
// steps as on its own thread (NetFrontEnd::Service); replies that fall due
// later wake the loop by a timer, queued output by the model's listener.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qvsim {

class NetFrontEnd;

class NetLoop {
public:
    // Bytes read from a connection at once (the loop's one buffer).
    static constexpr size_t kReadChunk = 65536;

    NetLoop() = default;
    ~NetLoop();   // Stop()
    NetLoop(const NetLoop&) = delete;
    NetLoop& operator=(const NetLoop&) = delete;

    // Makes the epoll set and its wake-up and starts the thread. False (and
    // *error with the OS's reason).
    bool Start(std::string* error);
    // Ends the thread; front ends still added are no longer pumped.
    void Stop();

    // Called by NetFrontEnd::Start / Stop. Add: false (and *error) when a
    // socket cannot join the set. Remove returns once the loop no longer
    // touches the front end.
    bool Add(NetFrontEnd* frontEnd, std::string* error);
    void Remove(NetFrontEnd* frontEnd);
    // From any thread: pump that front end soon (output queued, a drop or
    // stall asked for).
    void Post(uint64_t id);

    size_t Members();

private:
    using Clock = std::chrono::steady_clock;
    // An epoll entry's data: the front end's id and which of its sockets.
    static uint64_t Data(uint64_t id, int which);
    void Run();
    void Service(uint64_t id, NetFrontEnd* fe, int which, uint32_t events);
    void SyncClient(uint64_t id, NetFrontEnd* fe);

    int m_epoll = -1;
    int m_event = -1;   // eventfd: posts and Stop
    std::thread m_thread;
    bool m_stop = false;   // under m_postLock

    // Members and timers: the loop holds m_lock while it pumps, so Remove
    // waits for the turn in progress to end.
    std::mutex m_lock;
    std::unordered_map<uint64_t, NetFrontEnd*> m_members;
    std::multimap<Clock::time_point, uint64_t> m_timers;
    std::unordered_map<uint64_t, Clock::time_point> m_timerOf;   // each front end's earliest
    uint64_t m_nextId = 1;
    std::vector<uint8_t> m_buf;

    std::mutex m_postLock;
    std::vector<uint64_t> m_posted;
};

}  // namespace qvsim

// Pending events in a queue of the process, delivered on the owner thread.
#include "platform/event_pump.h"

#include <deque>
#include <thread>

#include "platform/pump_core.h"

namespace qvplatform {
namespace {

// Guarded by the core's lock.
struct Queue {
    std::thread::id owner;
    std::deque<PumpEvent> pending;
};

Queue& TheQueue() {
    static Queue q;
    return q;
}

}  // namespace

void SystemPumpDrop() { TheQueue().pending.clear(); }

int EventPumpCreate() {
    PumpCore& p = ThePumpCore();
    std::lock_guard<std::mutex> g(p.lock);
    p.exists = true;
    TheQueue().owner = std::this_thread::get_id();
    TheQueue().pending.clear();
    return 1;
}

int EventPumpPost(const PumpEvent& ev) {
    PumpCore& p = ThePumpCore();
    std::lock_guard<std::mutex> g(p.lock);
    if (!p.exists) return 0;
    TheQueue().pending.push_back(ev);
    return 1;
}

int EventPumpPump() {
    PumpCore& p = ThePumpCore();
    Queue& q = TheQueue();
    int delivered = 0;
    for (;;) {
        PumpEvent ev;
        EventHandler h;
        {
            std::lock_guard<std::mutex> g(p.lock);
            if (!p.exists || q.owner != std::this_thread::get_id() || q.pending.empty()) break;
            ev = q.pending.front();
            q.pending.pop_front();
            h = p.handlers[static_cast<int>(ev.target)];
        }
        // Handlers run without the lock: they may post or close transports.
        if (h) h(ev);
        ++delivered;
    }
    return delivered;
}

}  // namespace qvplatform

#include "platform/event_pump.h"

#include <deque>
#include <mutex>
#include <thread>

namespace qvplatform {
namespace {

struct Pump {
    std::mutex lock;
    bool exists = false;
    std::thread::id owner;
    std::deque<PumpEvent> pending;
    EventHandler handlers[2];
};

Pump& ThePump() {
    static Pump p;
    return p;
}

}  // namespace

int EventPumpCreate() {
    Pump& p = ThePump();
    std::lock_guard<std::mutex> g(p.lock);
    p.exists = true;
    p.owner = std::this_thread::get_id();
    p.pending.clear();
    return 1;
}

void EventPumpDestroy() {
    Pump& p = ThePump();
    std::lock_guard<std::mutex> g(p.lock);
    p.exists = false;
    p.pending.clear();
    p.handlers[0] = nullptr;
    p.handlers[1] = nullptr;
}

int EventPumpExists() {
    Pump& p = ThePump();
    std::lock_guard<std::mutex> g(p.lock);
    return p.exists ? 1 : 0;
}

void EventPumpSetHandler(EventTarget target, EventHandler handler) {
    Pump& p = ThePump();
    std::lock_guard<std::mutex> g(p.lock);
    p.handlers[static_cast<int>(target)] = std::move(handler);
}

int EventPumpPost(const PumpEvent& ev) {
    Pump& p = ThePump();
    std::lock_guard<std::mutex> g(p.lock);
    if (!p.exists) return 0;
    p.pending.push_back(ev);
    return 1;
}

int EventPumpPump() {
    Pump& p = ThePump();
    int delivered = 0;
    for (;;) {
        PumpEvent ev;
        EventHandler h;
        {
            std::lock_guard<std::mutex> g(p.lock);
            if (!p.exists || p.owner != std::this_thread::get_id() || p.pending.empty()) break;
            ev = p.pending.front();
            p.pending.pop_front();
            h = p.handlers[static_cast<int>(ev.target)];
        }
        // Handlers run without the lock: they may post or close transports.
        if (h) h(ev);
        ++delivered;
    }
    return delivered;
}

}  // namespace qvplatform

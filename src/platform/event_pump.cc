// The pump's existence and handlers: the same on every system.
#include "platform/event_pump.h"

#include "platform/pump_core.h"

namespace qvplatform {

PumpCore& ThePumpCore() {
    static PumpCore core;
    return core;
}

void EventPumpDestroy() {
    PumpCore& p = ThePumpCore();
    std::lock_guard<std::mutex> g(p.lock);
    p.exists = false;
    // Runs with the lock held, and std::mutex is not recursive, so SystemPumpDrop must not take it
    // again.
    SystemPumpDrop();
    p.handlers[0] = nullptr;
    p.handlers[1] = nullptr;
}

int EventPumpExists() {
    PumpCore& p = ThePumpCore();
    std::lock_guard<std::mutex> g(p.lock);
    return p.exists ? 1 : 0;
}

void EventPumpSetHandler(EventTarget target, EventHandler handler) {
    PumpCore& p = ThePumpCore();
    std::lock_guard<std::mutex> g(p.lock);
    // The enum value is the slot, Usb 0 and Tcp 1; a further target would need its reset in
    // EventPumpDestroy too.
    p.handlers[static_cast<int>(target)] = std::move(handler);
}

}  // namespace qvplatform

// EventPump: notices from worker threads (device removal, connection
// completed, remote close) delivered on the thread that set up the port
// table, when that thread pumps - the role of the two hidden windows.
#pragma once
#include <cstdint>
#include <functional>

namespace qvplatform {

enum class EventTarget : int { Usb = 0, Tcp = 1 };

// The handlers' own codes start here: on Windows they travel as window
// messages, and the codes below belong to the system (the device-change
// notice, 0x219, is the one system code delivered to a handler).
constexpr uint32_t kFirstNoticeCode = 0x400;

struct PumpEvent {
    EventTarget target;
    uint32_t message;   // what happened (the handler's own codes)
    intptr_t wParam;
    intptr_t lParam;
};

using EventHandler = std::function<void(const PumpEvent&)>;

// Creates the pump for the calling thread (the owner). Returns 1.
int EventPumpCreate();
// Drops pending events and the handlers. Safe when not created.
void EventPumpDestroy();
// 1 while the pump exists.
int EventPumpExists();
// Installs the handler of one target (replaces an earlier one); empty removes it.
void EventPumpSetHandler(EventTarget target, EventHandler handler);
// Queues an event from any thread. 0 when no pump exists (the event is dropped).
int EventPumpPost(const PumpEvent& ev);
// On the owner thread: delivers pending events to their handlers; returns
// how many. Does nothing on another thread or without a pump.
int EventPumpPump();

}  // namespace qvplatform

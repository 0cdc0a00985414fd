// PumpCore: the state of the event pump (event_pump.h) that is the same on
// every system; the system's part (the pending events, the windows) lives
// beside it in posix/ and win32/ and is guarded by the same lock.
#pragma once
#include <mutex>

#include "platform/event_pump.h"

namespace qvplatform {

struct PumpCore {
    std::mutex lock;
    bool exists = false;
    EventHandler handlers[2];
};

PumpCore& ThePumpCore();
// With the core's lock held: drops what the system part holds (pending
// events, windows). Defined in posix/ and win32/.
void SystemPumpDrop();

}  // namespace qvplatform

// SerialState: what a SerialPort keeps beside the system's handle - the
// settings and the receive-event state - the same on every system. The
// system's part (posix/, win32/) extends it.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/serial_port.h"

namespace qvplatform {

struct SerialState {
    mutable std::mutex lock;   // the settings: the sender thread reads them too
    SerialLine line;
    SerialTimeouts timeouts;
    bool formatHeld = true;
    std::atomic<uint32_t> eventMask{0};
    std::atomic<uint32_t> maskGeneration{0};
    std::atomic<int32_t> lastRxCount{0};
};

}  // namespace qvplatform

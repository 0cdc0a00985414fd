// The frame of every export: no C++ exception crosses the C boundary, and
// notices from worker threads (a connection the printer closed, a device
// removed) take effect before the caller looks at the port.
#pragma once
#include <cstdint>

#include "platform/event_pump.h"

// A new T, or null when it cannot be made (also when its constructor throws).
template <typename T>
T* NewOrNull() {
    try {
        return new T();
    } catch (...) {
        return nullptr;
    }
}

template <typename F>
int32_t ExportGuard(int32_t onError, F&& f) {
    try {
        qvplatform::EventPumpPump();
        return f();
    } catch (...) {
        return onError;
    }
}

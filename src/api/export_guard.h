// The frame of every export: no C++ exception across the C boundary, and
// notices from worker threads (a connection the printer closed, a device
// removed) taken in before the caller looks at the port. The classic
// exports also run one at a time in the whole process.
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

// Admission of one classic export. They share the connection objects, so
// they run one at a time: an export called on another thread waits for the
// running one to end; one called on the thread that runs an export (from a
// message or progress callback) is not admitted, and its caller answers
// with the export's busy result without touching anything.
class TExportEntry {
public:
    TExportEntry();
    ~TExportEntry();
    TExportEntry(const TExportEntry&) = delete;
    TExportEntry& operator=(const TExportEntry&) = delete;

    bool Admitted() const { return m_admitted; }
    // True while this thread runs an export.
    static bool InExport();

private:
    bool m_admitted = false;
};

template <typename F>
int32_t ExportGuard(int32_t onError, F&& f) {
    try {
        qvplatform::EventPumpPump();
        return f();
    } catch (...) {
        return onError;
    }
}

// A classic export: f admitted as above; `busy` when re-entered from a
// callback, `onError` when it throws.
template <typename F>
int32_t ClassicExportGuard(int32_t busy, int32_t onError, F&& f) {
    TExportEntry entry;
    if (!entry.Admitted()) return busy;
    return ExportGuard(onError, static_cast<F&&>(f));
}

// The failure value is also the busy result.
template <typename F>
int32_t ClassicExportGuard(int32_t onError, F&& f) {
    return ClassicExportGuard(onError, onError, static_cast<F&&>(f));
}

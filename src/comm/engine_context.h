// TEngineContext: the state of one engine, passed by reference to what
// needs it: the port table with its counter and transport factory, the busy
// flags of the response reader and the firmware writer, the writer's stop
// request, the receivers of messages and progress, and the wait scale. The
// classic exports share one process-wide context (ClassicContext, which the
// Parts' globals point into); each handle of the handle interface owns one,
// so nothing of one handle reaches another or the classic exports.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "comm/port_table.h"

class TEngineContext {
public:
    // Receivers of the reports of the writer and the readers run on this
    // context. An empty one drops its reports.
    struct Receivers {
        std::function<void(const char* szText)> message;
        // P as the progress function computes it, then its inputs N, k, p, v.
        std::function<void(int32_t nProgress, int32_t nFileCount, int32_t nFileNo, int32_t nPhase, int32_t nValue)> progress;
        // A reader's plain progress value (0..1000).
        std::function<void(int32_t nValue)> plainProgress;
    };

    // A handle's context: only transports of `kind`, made by `factory`; no
    // console output of the readers.
    TEngineContext(int32_t kind, TransportFactory factory);
    TEngineContext(const TEngineContext&) = delete;
    TEngineContext& operator=(const TEngineContext&) = delete;

    TPortTable Ports;
    // One response reader and one firmware-writer run at a time. Lock-free
    // words: the writer's stop request may be set from a signal handler.
    std::atomic<int32_t> fReaderBusy{0};
    std::atomic<int32_t> fWriterBusy{0};
    std::atomic<int32_t> fWriterCancel{0};
    static_assert(std::atomic<int32_t>::is_always_lock_free);
    Receivers Reports;
    // The readers' console texts go to the standard output too (the classic
    // exports' behaviour); a handle keeps them in its log.
    const bool bConsole;
    // Factor of the fixed pauses (settling, restarts); response time-outs
    // are never scaled. From QVLNK_WAIT_SCALE at construction.
    const double fWaitScale;

    // The reports, to the receivers.
    void Message(const char* szText) const;
    void Progress(int32_t nFileCount, int32_t nFileNo, int32_t nPhase, int32_t nValue) const;
    void PlainProgress(int32_t nValue) const;
    // A fixed pause of ms, scaled.
    void Wait(uint32_t ms) const;
    // The scaled length of a pause of ms.
    uint64_t Scaled(uint32_t ms) const;

private:
    friend TEngineContext& ClassicContext();
    struct ClassicTag {};
    explicit TEngineContext(ClassicTag);
};

// The classic exports' context: every kind, the registered callbacks as
// receivers, the console. Made at first use and never destroyed (the
// transports' threads may outlive static destruction).
TEngineContext& ClassicContext();

// TReportScope: a thread's own receivers of messages and progress, used in
// place of the registered (process-wide) callbacks while installed. The
// handle interface installs one for each call, so that the firmware
// writer's and the readers' reports of one handle reach that handle's
// callbacks and nothing else, the classic callbacks included.
#pragma once
#include <cstdint>
#include <functional>

class TReportScope {
public:
    struct Receivers {
        std::function<void(const char* szText)> message;
        // P as the progress function computes it, then its inputs N, k, p, v.
        std::function<void(int32_t nProgress, int32_t nFileCount, int32_t nFileNo, int32_t nPhase, int32_t nValue)> progress;
        // A reader's plain progress value (0..1000).
        std::function<void(int32_t nValue)> plainProgress;
    };

    // Installs r (not copied; it must outlive the scope) for the calling
    // thread, until the scope ends (the one before is restored then).
    explicit TReportScope(const Receivers* r);
    ~TReportScope();
    TReportScope(const TReportScope&) = delete;
    TReportScope& operator=(const TReportScope&) = delete;

    // The calling thread's receivers, or null.
    static const Receivers* Current();

private:
    const Receivers* m_previous;
};

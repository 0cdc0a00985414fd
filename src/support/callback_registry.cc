/*
 * Holds one message and one progress receiver for the whole process and forwards reports to them
 * on the reporting thread; without a receiver a report is dropped. File progress is first scaled
 * into one overall value, while plain progress passes through unchanged.
 */
#include "support/callback_registry.h"

#include <atomic>

namespace {
// Plain process-wide pointers; atomics only so that a registration from
// another thread is seen whole.
std::atomic<QVLNK_MESSAGE_CALLBACK> g_pfnMessage{nullptr};
std::atomic<QVLNK_PROGRESS_CALLBACK> g_pfnProgress{nullptr};

constexpr int32_t kUnitsPerFile = 1200;
constexpr int32_t kSpan = 890;
constexpr int32_t kBase = 100;
constexpr int32_t kTail = 200;
}  // namespace

void SetMessageCallback(QVLNK_MESSAGE_CALLBACK pfn) { g_pfnMessage = pfn; }
void SetProgressCallback(QVLNK_PROGRESS_CALLBACK pfn) { g_pfnProgress = pfn; }
QVLNK_MESSAGE_CALLBACK GetMessageCallback() { return g_pfnMessage; }
QVLNK_PROGRESS_CALLBACK GetProgressCallback() { return g_pfnProgress; }

void MessageSink(const char* szText) {
    // One load into a local, so the pointer tested is the pointer called even if another thread
    // re-registers in between.
    QVLNK_MESSAGE_CALLBACK pfn = g_pfnMessage;
    if (pfn && szText) pfn(szText);
}

int32_t ProgressValue(int32_t N, int32_t k, int32_t p, int32_t v) {
    const int32_t whole = N * kUnitsPerFile + kTail;
    if (N == 0 && k == 0 && p == 0) return v / 10;
    if (N > 0 && k == N && p == 0) return (v / 10 + N * kUnitsPerFile) * kSpan / whole + kBase;
    // Must precede the general p == 2 case, where k = 0 would make the file offset negative.
    if (N > 0 && k == 0 && p == 2) return (v / 10 + N * kUnitsPerFile + 100) * kSpan / whole + kBase;
    if (p == 4) return 1000;
    if (whole == 0) return 0;
    // Finished files count 1200 units each: N=2, k=1, v=500 gives 500 * 890 / 2600 + 100 = 271.
    if (p == 1) return ((k - 1) * kUnitsPerFile + v) * kSpan / whole + kBase;
    if (p == 2) return ((k - 1) * kUnitsPerFile + 1000 + v / 10) * kSpan / whole + kBase;
    if (p == 3) return ((k - 1) * kUnitsPerFile + 1100 + v / 10) * kSpan / whole + kBase;
    return 0;
}

void ReportProgress(int32_t N, int32_t k, int32_t p, int32_t v) {
    QVLNK_PROGRESS_CALLBACK pfn = g_pfnProgress;
    if (pfn) pfn(ProgressValue(N, k, p, v));
}

void ReportPlainProgress(int32_t nValue) {
    QVLNK_PROGRESS_CALLBACK pfn = g_pfnProgress;
    if (pfn) pfn(nValue);
}

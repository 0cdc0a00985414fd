#include "comm/engine_context.h"

#include "platform/clock.h"
#include "support/callback_registry.h"

TEngineContext::TEngineContext(int32_t kind, TransportFactory factory)
    : Ports(kind, factory), bConsole(false), fWaitScale(qvplatform::WaitScale()) {}

TEngineContext::TEngineContext(ClassicTag)
    : Ports(-1, PortInstalledFactory()), bConsole(true), fWaitScale(qvplatform::WaitScale()) {
    // The registered callbacks, read at each report: a registration from
    // another thread is seen at the next one.
    Reports.message = [](const char* szText) { MessageSink(szText); };
    Reports.progress = [](int32_t, int32_t N, int32_t k, int32_t p, int32_t v) { ReportProgress(N, k, p, v); };
    Reports.plainProgress = [](int32_t nValue) { ReportPlainProgress(nValue); };
}

TEngineContext& ClassicContext() {
    static TEngineContext* context = new TEngineContext(TEngineContext::ClassicTag{});
    return *context;
}

void TEngineContext::Message(const char* szText) const {
    if (szText && Reports.message) Reports.message(szText);
}

void TEngineContext::Progress(int32_t N, int32_t k, int32_t p, int32_t v) const {
    if (Reports.progress) Reports.progress(ProgressValue(N, k, p, v), N, k, p, v);
}

void TEngineContext::PlainProgress(int32_t nValue) const {
    if (Reports.plainProgress) Reports.plainProgress(nValue);
}

void TEngineContext::Wait(uint32_t ms) const { qvplatform::WaitScaled(ms, fWaitScale); }

uint64_t TEngineContext::Scaled(uint32_t ms) const { return static_cast<uint64_t>(ms * fWaitScale); }

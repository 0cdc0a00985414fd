/*
 * Keeps a transport's last failure and logs it once. Fail stores and prints immediately, while
 * NoteFailure only stores and marks it pending, for LogPendingFailure to print later on the
 * caller's thread. Both go through Keep, which refuses a repeated reason and moves the serial on
 * for a new one, so a reader can detect news by comparing serials. One mutex guards the reason,
 * its record and the pending flag.
 */
#include "comm/qvlnk.h"

#include "support/debug.h"

namespace {
constexpr int32_t kFailureLevel = TDebug::kDetails;
// Indexed by nInterface, so the order must follow the interface numbers; KindName falls back to
// "Port" outside the table.
constexpr const char* kKindNames[] = {"Serial",      "Parallel",     "USB",           "Ethernet",       "USB printer",
                                      "Port handler", "Relay service", "Port handler 2", "Relay service 2"};

// The remedy to name when the system refused a local device of this kind.
std::string AccessHint(int32_t kind) {
    switch (kind) {
    case IF_COM: return qvplatform::DeviceAccessHint(qvplatform::DeviceAccess::kSerial);
    case IF_LPT: return qvplatform::DeviceAccessHint(qvplatform::DeviceAccess::kParallel);
    case IF_USBPRN: return qvplatform::DeviceAccessHint(qvplatform::DeviceAccess::kUsbPrinter);
    default: return "";
    }
}

std::string ReasonOf(const qvplatform::PlatformError& e, int32_t kind) {
    std::string reason = qvplatform::DescribePlatformError(e);
    if (reason.empty()) return "failed without a reason from the system";
    if (qvplatform::PlatformErrorIsForbidden(e)) {
        const std::string hint = AccessHint(kind);
        if (!hint.empty()) reason += " (" + hint + ")";
    }
    return reason;
}
}  // namespace

const char* TQVLNK::KindName() const {
    constexpr int32_t n = static_cast<int32_t>(sizeof kKindNames / sizeof kKindNames[0]);
    return nInterface >= 0 && nInterface < n ? kKindNames[nInterface] : "Port";
}

void TQVLNK::GetLastFailure(std::string* reason, qvplatform::PlatformError* error) const {
    std::lock_guard<std::mutex> g(m_failureLock);
    if (reason) *reason = m_failure;
    if (error) *error = m_failureError;
}

void TQVLNK::ForgetFailure() {
    std::lock_guard<std::mutex> g(m_failureLock);
    m_failure.clear();
    m_failureError = {};
    m_failurePending = false;
}

bool TQVLNK::Keep(const std::string& reason, const qvplatform::PlatformError& error, bool pending) {
    std::lock_guard<std::mutex> g(m_failureLock);
    // A loop that fails the same way again and again tells it once.
    if (reason == m_failure) return false;
    m_failure = reason;
    m_failureError = error;
    m_failurePending = pending;
    // Moved on while the lock is held and after the reason is stored: whoever sees the new serial
    // and then calls GetLastFailure gets this reason or a later one.
    nFailureSerial.fetch_add(1);
    return true;
}

void TQVLNK::Tell(const std::string& reason) {
    if (pDebug) pDebug->Print(kFailureLevel, "  %s: %s\n", KindName(), reason.c_str());
}

void TQVLNK::Fail() {
    const qvplatform::PlatformError& e = qvplatform::LastPlatformError();
    const std::string reason = ReasonOf(e, nInterface);
    if (Keep(reason, e, false)) Tell(reason);
}

void TQVLNK::Fail(const std::string& reason) {
    qvplatform::PlatformError e;
    e.text = reason;
    if (Keep(reason, e, false)) Tell(reason);
}

void TQVLNK::NoteFailure() {
    const qvplatform::PlatformError& e = qvplatform::LastPlatformError();
    Keep(ReasonOf(e, nInterface), e, true);
}

void TQVLNK::LogPendingFailure() {
    std::string reason;
    {
        // The reason is copied under the lock and printed after its release, so a worker noting a
        // failure does not wait for log output.
        std::lock_guard<std::mutex> g(m_failureLock);
        if (!m_failurePending) return;
        m_failurePending = false;
        reason = m_failure;
    }
    Tell(reason);
}

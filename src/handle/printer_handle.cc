#include "handle/printer_handle.h"

TPrinterHandle::TPrinterHandle(const TTarget& target, const qvlnk_options& options)
    : m_target(target), m_options(options) {}

TPrinterHandle::~TPrinterHandle() = default;

qvlnk_result TPrinterHandle::Open() {
    return Fail(QVLNK_ERR_UNSUPPORTED, "open " + m_target.szText + ": not supported yet");
}

std::string TPrinterHandle::LastError() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_lastError;
}

qvlnk_result TPrinterHandle::Fail(qvlnk_result code, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_lastError = text;
    return code;
}

void TPrinterHandle::ClearError() {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_lastError.clear();
}

TPrinterHandle::CallLock::CallLock(TPrinterHandle& h) : m_h(h) {
    if (h.m_owner.load() == std::this_thread::get_id()) {
        m_reentered = true;
        return;
    }
    h.m_call.lock();
    h.m_owner.store(std::this_thread::get_id());
    // A cancel meant for an earlier call does not stop this one.
    h.m_cancel.store(false);
}

TPrinterHandle::CallLock::~CallLock() {
    if (m_reentered) return;
    m_h.m_owner.store(std::thread::id());
    m_h.m_call.unlock();
}

// TPrinterHandle: one printer of the handle interface. It owns its own
// communication manager and transport (outside the classic port table), so
// nothing of one handle reaches another; calls on one handle are
// serialised by its call lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "handle/target.h"
#include "qvlnk.h"

class TPrinterHandle {
public:
    TPrinterHandle(const TTarget& target, const qvlnk_options& options);
    virtual ~TPrinterHandle();
    TPrinterHandle(const TPrinterHandle&) = delete;
    TPrinterHandle& operator=(const TPrinterHandle&) = delete;

    // Opens the port; on failure the reason is the handle's last error.
    qvlnk_result Open();

    const TTarget& Target() const { return m_target; }
    const qvlnk_options& Options() const { return m_options; }

    // The reason of the last failed call ("" when none).
    std::string LastError() const;
    // Records a failure and returns its code.
    qvlnk_result Fail(qvlnk_result code, const std::string& text);
    void ClearError();

    // Asks the running call to stop; harmless without one.
    void Cancel() { m_cancel.store(true); }
    bool CancelRequested() const { return m_cancel.load(); }

    // Held for the length of one call on the handle. A call made from a
    // callback of a call already running on this thread is refused (it would
    // wait for itself).
    class CallLock {
    public:
        explicit CallLock(TPrinterHandle& h);
        ~CallLock();
        CallLock(const CallLock&) = delete;
        CallLock& operator=(const CallLock&) = delete;
        bool Reentered() const { return m_reentered; }

    private:
        TPrinterHandle& m_h;
        bool m_reentered = false;
    };

private:
    TTarget m_target;
    qvlnk_options m_options;
    std::mutex m_call;
    std::atomic<std::thread::id> m_owner{};
    std::atomic<bool> m_cancel{false};
    mutable std::mutex m_errorLock;
    std::string m_lastError;
};

// The C interface's opaque type is the handle itself.
struct qvlnk_printer final : public TPrinterHandle {
    using TPrinterHandle::TPrinterHandle;
};

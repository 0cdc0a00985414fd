// TPrinterHandle: one printer of the handle interface. It owns its own
// engine context (comm/engine_context.h): its port table with its own
// transport object, its busy flags and stop request, its report receivers;
// and its own communication manager on it, so nothing of one handle reaches
// another nor the classic exports' connection. The firmware writer and the
// readers run on managers of that context, so they drive the handle's
// transport and report to it. Calls on one handle are serialised by its
// call lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine_context.h"
#include "handle/target.h"
#include "qvlnk.h"
#include "support/debug.h"

class TQVComm;
class TQVLNK;

class TPrinterHandle {
public:
    TPrinterHandle(const TTarget& target, const qvlnk_options& options);
    virtual ~TPrinterHandle();
    TPrinterHandle(const TPrinterHandle&) = delete;
    TPrinterHandle& operator=(const TPrinterHandle&) = delete;

    // Opens the port (called under the call lock).
    qvlnk_result Open();

    // The operations of the C functions of the same names, under the call lock.
    qvlnk_result Write(const void* data, size_t len, int32_t timeoutMs);
    // Ends the connection as a job ends (qvlnk_end_job); *undelivered (may
    // be null) the bytes known not to have arrived, -1 unknown.
    qvlnk_result EndJob(int64_t* undelivered);
    qvlnk_result Read(void* buf, size_t size, size_t* got, int32_t timeoutMs);
    qvlnk_result ReadResponse(void* buf, size_t size, size_t* len, int32_t* kind, int32_t timeoutMs);
    qvlnk_result Status(qvlnk_printer_status* status);
    qvlnk_result Info(qvlnk_printer_info* info);
    qvlnk_result SetNoFlow(int32_t noFlow);

    const TTarget& Target() const { return m_target; }
    const qvlnk_options& Options() const { return m_options; }
    TQVComm* Comm() { return m_comm.get(); }
    TEngineContext& Context() { return m_ctx; }
    // Opens the port again when it was closed; QVLNK_OK when open.
    qvlnk_result EnsureOpen(const char* what);
    // Drops bytes received and not yet handed out (before a reader or the
    // writer takes the port).
    void DropHeld();
    // Ready for a reader: the port open, nothing held back, the identity
    // fields empty (the readers fill what they need). A connection the
    // printer dropped is closed and told as disconnected.
    qvlnk_result PrepareReader(const char* what);
    // After a reader failed: when the connection went meanwhile (the peer
    // closed it, the device or the send queue failed), closes it and fails
    // as disconnected (the next call opens it again); else QVLNK_OK.
    qvlnk_result ReaderConnectionLost(const char* what);
    // The last step line of the handle's log (the transport's, a reader's).
    const std::string& LastNote() const { return m_transportNote; }
    // The printer-class device index a usbprn:BUS-ADDRESS target opened at
    // last (-1 before it opened); the target's index for the other kinds.
    int32_t UsbIndex() const { return m_target.nUsbBus >= 0 ? m_usbIndex : m_target.nPortNo; }
    // usbprn:BUS-ADDRESS: finds the device there now and keeps its index
    // (UsbIndex, the settings' UsbPort), or not found naming the bus-address
    // and what is present.
    qvlnk_result FindBusAddress(const char* what);
    void ClearNote() { m_transportNote.clear(); }

    // The reason of the last failed call ("" when none).
    std::string LastError() const;
    // Records a failure and returns its code.
    qvlnk_result Fail(qvlnk_result code, const std::string& text);
    void ClearError();

    // Asks the running call to stop; harmless without one.
    void Cancel() {
        m_cancel.store(true);
        m_ctx.fWriterCancel.store(1);
    }
    bool CancelRequested() const { return m_cancel.load(); }
    // True on the thread running a call of this handle (in its callbacks).
    bool InCallOnThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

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

    // Report receivers of the call running now (set by the update and the
    // readers; log lines otherwise).
    TEngineContext::Receivers& Receivers() { return m_ctx.Reports; }
    void ResetReceivers();

private:
    TQVLNK* Transport();
    qvlnk_result OpenFailure(int32_t result);
    // The reason and code of a middleware port that did not open.
    qvlnk_result MiddlewareOpenFailure();
    bool AtBusAddress(int32_t index) const;
    // One open of the port (EnsureOpen's work without the reconnect rules).
    qvlnk_result OpenOnce(const char* what);
    // What a lost connection's reason adds: whether the next call reopens.
    std::string LostHint() const;
    // Milliseconds of a caller's time-out: negative the default, capped.
    int32_t Timeout(int32_t timeoutMs, int32_t fallback) const;
    int32_t WriteTimeout(size_t len) const;
    // Up to `size` received bytes into buf, waiting until the deadline for
    // the first one. 0 on time-out; -1 cancelled; -2 the port closed.
    int32_t Fetch(uint8_t* buf, size_t size, uint64_t deadline);
    // The next byte (held back ones first): 0..255, or as Fetch.
    int32_t NextByte(uint64_t deadline);
    qvlnk_result WaitFailure(int32_t r, const std::string& what, int32_t timeoutMs);
    static void LogSink(void* user, int32_t level, const char* text);

    TTarget m_target;
    qvlnk_options m_options;
    TEngineContext m_ctx;   // before the manager, which works on it
    TDebug m_log;
    std::unique_ptr<TQVComm> m_comm;
    std::vector<uint8_t> m_held;   // received, not yet handed out
    size_t m_heldPos = 0;
    std::string m_transportNote;   // the transport's last step line, for reasons
    uint32_t m_failureSerial = 0;  // the transport's failure count when the call began
    int32_t m_usbIndex = -1;       // where usbprn:BUS-ADDRESS was found
    bool m_lost = false;           // the printer went away; the port is closed since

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

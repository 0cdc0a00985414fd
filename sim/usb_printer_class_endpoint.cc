/*
 * Answers the frames of a simulated printer-class device from the model and from m_state. Plug
 * starts a UsbEndpointServer, whose connection threads enter Handle and go on to the open, write,
 * read or vendor code. They share m_state under m_stateLock, which is released before a wait or a
 * call into the model, so one slow transfer doesn't hold up the others. A write leaves the number
 * of bytes kept in lastTaken, and a later vendor request 0x12 reads it back.
 */
#include "usb_printer_class_endpoint.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>

namespace qvsim {
namespace {

constexpr uint8_t kReqStatus = 0x01;
constexpr uint8_t kReqFlow = 0x02;
constexpr uint8_t kReqBeforeWrite = 0x11;
constexpr uint8_t kReqTaken = 0x12;
constexpr uint8_t kReqTimedOut = 0x20;
constexpr uint8_t kReqTimedOutNone = 0x21;
constexpr uint8_t kReqReset = 0x7F;
constexpr uint32_t kMaxWaitMs = 30000;

}  // namespace

UsbPrinterClassEndpoint::UsbPrinterClassEndpoint(PrinterModel& model, std::string dir, std::string name)
    : UsbEndpointWithState(model, std::move(dir), std::move(name)) {}

UsbPrinterClassEndpoint::~UsbPrinterClassEndpoint() {
    // Hooks end first, since one still running could plug the device in again after Unplug.
    EndResetHooks();
    Unplug();
}

bool UsbPrinterClassEndpoint::Plug(std::string* error) {
    std::lock_guard<std::mutex> plug(m_plugLock);
    if (m_plugged) return true;
    ::mkdir(m_dir.c_str(), 0755);
    m_server = std::make_unique<UsbEndpointServer>(
        [this](const UsbRequest& req, const std::atomic<bool>& stop) { return Handle(req, stop); });
    if (!m_server->Start(Path(), error)) {
        // m_plugged is still false here, so a later Plug can try again from the start.
        m_server.reset();
        return false;
    }
    m_plugged = true;
    return true;
}

void UsbPrinterClassEndpoint::UnplugLocked() {
    // Cleared and announced before Stop, which joins the connection threads. Stop's own flag
    // doesn't wake m_outCv, so a stalled write could otherwise hold up the unplug until its time
    // limit.
    m_plugged = false;
    WakeWaiters();
    if (m_server) m_server->Stop();
    m_server.reset();
}

UsbReply UsbPrinterClassEndpoint::Handle(const UsbRequest& req, const std::atomic<bool>& stop) {
    UsbReply rep;
    switch (req.op) {
        case usbframe::kOpOpen: return OpenReply();
        case usbframe::kOpWrite: return Write(req, stop);
        case usbframe::kOpRead: return Read(req, stop);
        case usbframe::kOpVendorSet:
        case usbframe::kOpVendorGet: return Vendor(req);
        default: rep.error = usbframe::kErrorInvalidFunction; return rep;
    }
}

UsbReply UsbPrinterClassEndpoint::Write(const UsbRequest& req, const std::atomic<bool>& stop) {
    UsbReply rep;
    bool stall = false;
    size_t take = req.payload.size();
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        // A stall takes precedence and leaves acceptPlan untouched for the next write that isn't
        // stalled.
        if (m_state.stallWrites > 0) {
            m_state.stallWrites -= 1;
            stall = true;
            take = 0;
        } else if (!m_state.acceptPlan.empty()) {
            // Each plan entry caps one write. For 100 bytes and an entry of 60, the model gets 60
            // and lastTaken is 60, while the reply still counts 100.
            take = std::min<size_t>(take, m_state.acceptPlan.front());
            m_state.acceptPlan.pop_front();
        }
        m_state.lastTaken = static_cast<uint32_t>(take);
    }
    if (stall) {
        // Hold the transfer for its whole time limit, as a printer that
        // stopped taking data would.
        uint32_t wait = std::min(req.arg2, kMaxWaitMs);
        // Ends early on stop or unplug, and the answer is the time-out error in those cases too.
        WaitWhilePlugged(std::chrono::steady_clock::now() + std::chrono::milliseconds(wait), stop);
        rep.error = usbframe::kErrorSemTimeout;
        return rep;
    }
    if (take) m_model.Feed(req.payload.data(), take);
    // The bus moved the whole transfer; what the printer kept is the count of 0x12.
    rep.count = static_cast<uint32_t>(req.payload.size());
    return rep;
}

UsbReply UsbPrinterClassEndpoint::Read(const UsbRequest& req, const std::atomic<bool>& stop) {
    UsbReply rep;
    const uint32_t n = req.arg1;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        // Recorded before the wait, so reads that time out are listed as well.
        m_state.readSizes.push_back(n);
    }
    // arg2 is the read's time limit in milliseconds, capped at 30 seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(req.arg2, kMaxWaitMs));
    if (TakeOutput(n, until, stop, &rep.data))
        rep.count = static_cast<uint32_t>(rep.data.size());
    else
        rep.error = usbframe::kErrorSemTimeout;
    return rep;
}

UsbReply UsbPrinterClassEndpoint::Vendor(const UsbRequest& req) {
    UsbReply rep;
    // Only the low byte of the code counts: 0x0112 is handled as 0x12.
    const uint8_t request = static_cast<uint8_t>(req.code);
    const bool get = req.op == usbframe::kOpVendorGet;
    bool reset = false;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        UsbPrinterClassState& s = m_state;
        // Recorded before the checks, so refused and unknown requests appear in the list too.
        s.requests.push_back(request);
        // A request listed as failing returns before the switch, so a failing reset is not counted
        // and starts no hook.
        if (std::find(s.failingRequests.begin(), s.failingRequests.end(), request) != s.failingRequests.end()) {
            rep.error = usbframe::kErrorGenFailure;
            return rep;
        }
        switch (request) {
            case kReqStatus:
                // Sent as a set, this request succeeds and changes nothing.
                if (!get) break;
                rep.data = {s.status, 0, 0, 0};
                break;
            case kReqTaken:
                if (!get) break;
                // Low byte first: a lastTaken of 300 goes out as 2C 01 00 00.
                rep.data = {static_cast<uint8_t>(s.lastTaken), static_cast<uint8_t>(s.lastTaken >> 8),
                            static_cast<uint8_t>(s.lastTaken >> 16), static_cast<uint8_t>(s.lastTaken >> 24)};
                break;
            case kReqFlow:
                // The second payload byte is the value recorded; a shorter payload is accepted but
                // leaves no record.
                if (req.payload.size() >= 2) s.flowValues.push_back(req.payload[1]);
                break;
            case kReqBeforeWrite:
            case kReqTimedOut:
            case kReqTimedOutNone: break;
            case kReqReset:
                s.resets += 1;
                reset = true;
                break;
            default: rep.error = usbframe::kErrorInvalidFunction; return rep;
        }
        // A get has to return data, so asking for a request that only makes sense as a set, such
        // as 0x02, ends with error 1.
        if (get && rep.data.empty()) {
            rep.error = usbframe::kErrorInvalidFunction;
            return rep;
        }
    }
    rep.count = static_cast<uint32_t>(rep.data.size());
    // Called with m_stateLock released. The hook's short delay gives this reply time to go out
    // before an unplug closes the connection.
    if (reset) StartResetHook();
    return rep;
}

}  // namespace qvsim

/*
 * Runs the calls on one printer connection: opening, writing, reading, status and information,
 * with failures turned into a result code and a text. Open prepares the manager and the transport;
 * later calls begin with EnsureOpen, which opens a closed port again. A call notes the transport's
 * failure serial at its start, and WaitFailure compares it to tell a broken device from a silent
 * printer. Bytes received but not yet handed out wait in m_held, which Read and ReadResponse
 * share. CallLock keeps the calls of different threads apart and resets the cancel flags.
 */
#include "handle/printer_handle.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "comm/port_table.h"
#include "comm/qvcomm.h"
#include "comm/qvlnk.h"
#include "comm/response_framer.h"
#include "comm/response_reader.h"
#include "flashwriter/identification.h"
#include "flashwriter/printer_commands.h"
#include "handle/copy_text.h"
#include "handle/status_decoder.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/device_interfaces.h"
#include "platform/tcp_socket.h"
#include "platform/usb_printer_class_device.h"

namespace {

// Longest piece handed to the manager's Send at once (the send queue takes
// whole chunks; the sender writes them in its block size).
constexpr size_t kSendPiece = 65536;
// Largest read asked of the transport at once.
constexpr size_t kFetchPiece = 4096;
// Longest single wait for input, so that a cancel is seen soon.
constexpr uint64_t kWaitSliceMs = 50;
// Pause between tries to open a port whose printer went away: well inside
// the 2 s in which a printer that is back must be reached again.
constexpr uint64_t kReconnectRetryMs = 200;
// Write time-out beyond the bytes' own time at the line's speed.
constexpr int32_t kWriteSlackMs = 2000;
// The step level of the transports' and the manager's own lines: the last
// one is kept as a hint for the reason of a failed open.
constexpr int32_t kNoteLevel = 20;

// Fetch returns a byte count above zero or one of these, so a single test for <= 0 catches each
// failure, and the value can go straight to WaitFailure.
constexpr int32_t kFetchTimeout = 0;
constexpr int32_t kFetchCancelled = -1;
constexpr int32_t kFetchClosed = -2;

std::string KindWord(int32_t kind) {
    switch (kind) {
        case IF_COM: return "serial port";
        case IF_LPT: return "parallel port";
        case IF_USB: return "USB device";
        case IF_NET: return "network printer";
        case IF_USBPRN: return "USB printer";
        default: return "middleware port";
    }
}

bool PortHandlerKind(int32_t kind) { return kind == IF_PH || kind == IF_PH2; }

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

TPrinterHandle::TPrinterHandle(const TTarget& target, const qvlnk_options& options)
    : m_target(target), m_options(options), m_ctx(target.nKind, PortInstalledFactory()) {
    // The log shows what the caller asked for; the step lines are always
    // looked at for the reasons of failures.
    m_log.SetLevel(std::max(options.log_level, kNoteLevel));
    m_log.pSink = &TPrinterHandle::LogSink;
    m_log.pSinkUser = this;
    ResetReceivers();
}

TPrinterHandle::~TPrinterHandle() {
    // The manager goes before the context that holds its transport.
    if (m_comm) {
        m_comm->Close();
        m_comm.reset();
    }
}

// Sorts the log's lines to two users. A line at level 2 to 20 is trimmed and kept as the transport
// note, the latest replacing the one before; a blank line leaves the note alone. The caller's
// log_fn gets the untrimmed text up to its own level, which must be tested here because the
// constructor may have raised the log's level. With log_level 5, a line at level 20 becomes the
// note but is not passed on.
void TPrinterHandle::LogSink(void* user, int32_t level, const char* text) {
    auto* h = static_cast<TPrinterHandle*>(user);
    if (level <= kNoteLevel && level > 1) {
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        size_t start = line.find_first_not_of(" \t\n");
        if (start != std::string::npos) h->m_transportNote = line.substr(start);
    }
    if (h->m_options.log_fn && level <= h->m_options.log_level) h->m_options.log_fn(text, h->m_options.log_user);
}

// Assigning a fresh Receivers drops the callbacks a call may have installed, which is why CallLock
// runs this when the outermost call ends. The lambda captures this, so the handle must stay at its
// address.
void TPrinterHandle::ResetReceivers() {
    m_ctx.Reports = TEngineContext::Receivers{};
    // Lines of the writer's and readers' own logs go to the handle's log.
    m_ctx.Reports.message = [this](const char* text) {
        if (m_options.log_fn && m_options.log_level > 0) m_options.log_fn(text, m_options.log_user);
    };
}

// Returns null for a kind outside the port table's range. Code that runs after a successful
// EnsureOpen uses the result unchecked, since EnsureOpen has already failed on null.
TQVLNK* TPrinterHandle::Transport() {
    return m_target.nKind >= 0 && m_target.nKind < QV_KIND_COUNT ? m_ctx.Ports.Get(m_target.nKind) : nullptr;
}

// A negative time-out selects the fallback, and both are capped. Zero stays zero: Fetch tries to
// receive before it looks at the clock, so such a read takes what is already there and does not
// wait.
int32_t TPrinterHandle::Timeout(int32_t timeoutMs, int32_t fallback) const {
    if (timeoutMs < 0) timeoutMs = fallback;
    return std::min(timeoutMs, static_cast<int32_t>(QVLNK_TIMEOUT_MAX));
}

int32_t TPrinterHandle::WriteTimeout(size_t len) const {
    if (m_options.write_timeout_ms > 0) return std::min(m_options.write_timeout_ms, static_cast<int32_t>(QVLNK_TIMEOUT_MAX));
    // The bytes' own time on a serial line (ten bits a byte), else 1 MB/s.
    uint64_t ms = m_target.nKind == IF_COM ? len * 10000 / static_cast<uint64_t>(m_target.BaudRate()) : len / 1000;
    // 960 bytes at 9600 baud need 960 * 10000 / 9600 = 1000 ms, so the limit is 3000 ms; 5,000,000
    // bytes on another kind get 5000 + 2000 = 7000 ms. The cap is applied in 64 bits, before the
    // cast could cut the value. The baud rate is a divisor, so a serial target must give one above
    // zero.
    return static_cast<int32_t>(std::min<uint64_t>(ms + kWriteSlackMs, QVLNK_TIMEOUT_MAX));
}

qvlnk_result TPrinterHandle::Open() {
    m_comm = std::make_unique<TQVComm>(m_ctx);
    m_comm->pDebug = &m_log;
    TQVLNK* t = Transport();
    if (!t) return Fail(QVLNK_ERR_NO_MEMORY, "open " + m_target.szText + ": the transport could not be made");
    TQVLNK::TargetSettings settings;
    settings.szDevicePath = m_target.szPath;
    settings.nTcpPort = m_target.nTcpPort;
    // An option of zero or less leaves the value that TargetSettings starts with; the same holds
    // for the linger time below.
    if (m_options.open_timeout_ms > 0)
        settings.nOpenWaitMs = static_cast<uint32_t>(std::min(m_options.open_timeout_ms, static_cast<int32_t>(QVLNK_TIMEOUT_MAX)));
    // A job's end waits as long for the printer to take bytes as a write does.
    if (m_options.write_timeout_ms > 0)
        settings.nLingerIdleMs = static_cast<uint32_t>(std::min(m_options.write_timeout_ms, static_cast<int32_t>(QVLNK_TIMEOUT_MAX)));
    settings.szPortName = m_target.szPortName;
    t->ApplyTarget(settings);
    t->SetDebug(&m_log);
    COMM_SETTING s = m_target.Setting();
    // Copies only the members laid out before ReadTimeoutMultiplier; those from there on keep the
    // manager's values. A new member of COMM_SETTING that the target sets has to stand before it
    // to be carried over.
    std::memcpy(&m_comm->Setting, &s, offsetof(COMM_SETTING, ReadTimeoutMultiplier));
    // Rounds up to whole seconds, with one as the least: 1500 ms gives 2499 / 1000 = 2, and 0 ms
    // gives 1.
    m_comm->nResponseTimeout = std::max(1, (m_options.timeout_ms + 999) / 1000);
    return EnsureOpen("open");
}

std::string TPrinterHandle::LostHint() const {
    return m_options.reconnect ? " (the next call opens it again)" : " (reconnect is off: close the handle and open it again)";
}

// Makes sure the port is open before a call uses it. A port that is closed but not marked lost, as
// after EndJob or a write that timed out, gets a single try whatever the reconnect option says.
// Only a port that WaitFailure marked lost goes through the retry loop, or is refused when
// reconnect is off.
qvlnk_result TPrinterHandle::EnsureOpen(const char* what) {
    TQVLNK* t = Transport();
    if (!t) return Fail(QVLNK_ERR_INTERNAL, std::string(what) + " " + m_target.szText + ": no transport");
    if (t->GetIsOpen() == 1) return QVLNK_OK;
    if (!m_lost) return OpenOnce(what);
    if (!m_options.reconnect)
        return Fail(QVLNK_ERR_DISCONNECTED, std::string(what) + " " + m_target.szText +
                                                ": the connection was lost and reconnect is off (close the handle and open it again)");
    // The printer went away: try again until it is back or the caller's
    // wait for it ran out. Faults that waiting cannot mend end at once.
    const uint64_t start = qvplatform::SteadyMillis();
    const uint64_t deadline = start + static_cast<uint64_t>(std::max(m_options.reconnect_wait_ms, 0));
    // At least one try is made, even with a wait of zero. If each open fails at once, a wait of
    // 500 ms gives tries at about 0, 200, 400 and 500 ms, because the last pause is cut to end at
    // the deadline. An open already under way is not cut short by it.
    for (int attempt = 1;; ++attempt) {
        qvlnk_result r = OpenOnce(what);
        if (r == QVLNK_OK) {
            m_lost = false;
            m_log.Print(10, "%s %s: open again after %d tries (%llu ms)\n", what, m_target.szText.c_str(), attempt,
                        static_cast<unsigned long long>(qvplatform::SteadyMillis() - start));
            return QVLNK_OK;
        }
        // Results not named here, such as not found, busy, refused or timed out, are tried again,
        // since a printer that is off or starting up can cause them.
        const bool lasting = r == QVLNK_ERR_INVALID_ARGUMENT || r == QVLNK_ERR_PERMISSION || r == QVLNK_ERR_NO_MEMORY ||
                             r == QVLNK_ERR_INTERNAL || r == QVLNK_ERR_UNSUPPORTED;
        const uint64_t now = qvplatform::SteadyMillis();
        // m_lost stays set on this way out, so the next call starts a new round of tries.
        if (lasting || now >= deadline) {
            if (m_options.reconnect_wait_ms > 0 && !lasting)
                return Fail(r, LastError() + " (the printer was not back within " + std::to_string(m_options.reconnect_wait_ms) +
                                   " ms, " + std::to_string(attempt) + " tries)");
            return r;
        }
        // Sliced, so that a cancel ends the wait soon.
        const uint64_t pause = std::min<uint64_t>(kReconnectRetryMs, deadline - now);
        for (uint64_t waited = 0; waited < pause; waited += kWaitSliceMs) {
            if (m_cancel.load()) return Fail(QVLNK_ERR_CANCELLED, std::string(what) + ": cancelled while waiting for the printer to come back");
            qvplatform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kWaitSliceMs, pause - waited)));
        }
    }
}

qvlnk_result TPrinterHandle::OpenOnce(const char* what) {
    // Bytes left from an earlier connection must not pass for answers on the new one, and an old
    // note must not be given as the reason if this open fails.
    m_held.clear();
    m_heldPos = 0;
    m_transportNote.clear();
    const bool byBusAddress = m_target.nKind == IF_USBPRN && m_target.nUsbBus >= 0;
    // A device by bus-address is looked up again at each open: it gets a new
    // address each time it is plugged in, and its place in the list moves.
    // One that moved between the look-up and the open is looked up once more.
    for (int attempt = 0;; ++attempt) {
        if (byBusAddress) {
            qvlnk_result found = FindBusAddress(what);
            if (found != QVLNK_OK) return found;
        }
        m_comm->SetDefaultTimeouts();
        int32_t r = m_comm->Open();
        // Say the device was found at index 1 and the one at index 0 is unplugged before the open:
        // index 1 may now be another printer. The check after the open notices this, and the
        // second round looks up the new index. attempt == 0 limits the loop to two rounds, and the
        // second open is taken without this check.
        if (r == 1 && byBusAddress && attempt == 0 && !AtBusAddress(m_usbIndex)) {
            m_comm->Close();
            continue;
        }
        if (r == 1) return QVLNK_OK;
        // The reason is gathered before Close, while the manager and the transport still hold the
        // state of the failed try.
        qvlnk_result code = OpenFailure(r);
        m_comm->Close();
        return code;
    }
}

// Lists the devices afresh, since the point is to see whether the index still leads to the
// target's device. An index outside the new list, or a device without a bus-address, counts as
// moved.
bool TPrinterHandle::AtBusAddress(int32_t index) const {
    std::vector<std::string> list = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::UsbPrinterClass);
    int32_t bus = -1, address = -1;
    return index >= 0 && static_cast<size_t>(index) < list.size() &&
           qvplatform::UsbPrinterClassBusAddress(list[static_cast<size_t>(index)], &bus, &address) &&
           bus == m_target.nUsbBus && address == m_target.nUsbAddress;
}

// Turns the target's bus-address into the list index by which the manager opens the device. The
// index goes into Setting.UsbPort for the open and into m_usbIndex for the check that OpenOnce
// makes afterwards. On failure the text names what is present, so that the caller can correct the
// target.
qvlnk_result TPrinterHandle::FindBusAddress(const char* what) {
    std::vector<std::string> list = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::UsbPrinterClass);
    std::string present;
    size_t unknown = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        int32_t bus = -1, address = -1;
        if (!qvplatform::UsbPrinterClassBusAddress(list[i], &bus, &address)) {
            ++unknown;
            continue;
        }
        if (bus == m_target.nUsbBus && address == m_target.nUsbAddress) {
            // A device with two printer interfaces opens at its first.
            m_usbIndex = static_cast<int32_t>(i);
            m_comm->Setting.UsbPort = m_usbIndex;
            return QVLNK_OK;
        }
        present += (present.empty() ? "" : ", ") + std::to_string(bus) + "-" + std::to_string(address);
    }
    std::string text = std::string(what) + " " + m_target.szText + ": no USB printer-class device at bus " +
                       std::to_string(m_target.nUsbBus) + " address " + std::to_string(m_target.nUsbAddress);
    // The empty list is tested first, so list.size() - 1 below cannot wrap. If present is empty
    // although the list is not, no device gave a bus-address; with two devices the text then
    // suggests usbprn:0..1.
    if (list.empty())
        text += " (none present)";
    else if (present.empty())
        text += " (the system gives no bus-address for the " + std::to_string(unknown) + " present; use usbprn:0.." +
                std::to_string(list.size() - 1) + ")";
    else
        text += " (present: " + present + ")";
    return Fail(QVLNK_ERR_NOT_FOUND, text);
}

// Finds out why a middleware port did not open. A cause the transport knows itself decides first;
// otherwise the target's port name is looked for in the middleware's own list.
qvlnk_result TPrinterHandle::MiddlewareOpenFailure() {
    const std::string head = "open " + m_target.szText + ": ";
    const std::string& name = m_target.szPortName;
    const std::string what = PortHandlerKind(m_target.nKind) ? "the port-handler middleware" : "the relay service";
    TQVLNK* mw = Transport();
    if (!mw) return Fail(QVLNK_ERR_INTERNAL, head + "no middleware transport");
    const QV_OPEN_FAILURE why = mw->LastOpenFailure();
    const std::string reason = m_comm->LastReason();
    switch (why) {
        case QV_OPEN_FAILURE::Absent: {
            const std::string load = mw->LoadError();
            return Fail(QVLNK_ERR_NOT_FOUND, head + what + " is not installed (" + (load.empty() ? reason : load) + ")");
        }
        case QV_OPEN_FAILURE::InUse:
            return Fail(QVLNK_ERR_BUSY, head + "port " + name + " is in use by another program (" + what +
                                            " did not reserve it for us)");
        case QV_OPEN_FAILURE::NoReceiver: return Fail(QVLNK_ERR_NO_MEMORY, head + reason);
        default: break;
    }
    // The middleware's result codes do not say why; its port list does.
    std::vector<std::string> names;
    const bool listed = mw->LocalPortNames(&names);
    // Only a list that was read can show that the port does not exist. If it could not be read,
    // the general text below is used.
    if (listed && std::find(names.begin(), names.end(), name) == names.end())
        return Fail(QVLNK_ERR_NOT_FOUND, head + what + " has no port \"" + name + "\" (" +
                                             (names.empty() ? std::string("it lists none") : "its ports: " + Joined(names)) + ")");
    const std::string text = head + what + " did not open port " + name + (reason.empty() ? "" : " (" + reason + ")");
    // A port that is in the list exists, so its failure is an I/O error; without a list its
    // existence is unknown, and the result is not found.
    return Fail(listed ? QVLNK_ERR_IO : QVLNK_ERR_NOT_FOUND, text);
}

// Goes from firm evidence to weak: the open's result code, then the OS error, and only then words
// in the reason text. Rewording a transport's reason can therefore change the result code. A kind
// numbered from IF_PH up is handled as middleware, which matters when a new kind is added.
qvlnk_result TPrinterHandle::OpenFailure(int32_t result) {
    const std::string head = "open " + m_target.szText + ": ";
    if (m_target.nKind >= IF_PH) return MiddlewareOpenFailure();
    if (result == TQVLNK::kOpenInUse) return Fail(QVLNK_ERR_BUSY, head + "the " + KindWord(m_target.nKind) + " is in use by another host or program");
    // The transport's own reason, with the OS's text ("open /dev/ttyUSB0:
    // Permission denied"), else its last step line.
    const std::string reason = !m_comm->LastReason().empty() ? m_comm->LastReason() : m_transportNote;
    const qvplatform::PlatformError& os = m_comm->LastFailure();
    // The transport's reason ends with the remedy where the system has one.
    if (qvplatform::PlatformErrorIsForbidden(os)) return Fail(QVLNK_ERR_PERMISSION, reason);
    if (qvplatform::PlatformErrorIsMissing(os)) return Fail(QVLNK_ERR_NOT_FOUND, reason);
    if (reason.find("refused") != std::string::npos) return Fail(QVLNK_ERR_REFUSED, reason);
    if (reason.find("busy") != std::string::npos || reason.find("in use") != std::string::npos) return Fail(QVLNK_ERR_BUSY, reason);
    if (m_target.nKind == IF_NET && (reason.find("no answer") != std::string::npos || reason.empty())) {
        // Silent, or nobody there? On this machine's own addresses a connect
        // answers at once, so it tells the two apart without a long wait;
        // elsewhere a connect to a missing host could hang for minutes.
        if (m_target.IP[0] == 127) {
            char address[16];
            std::snprintf(address, sizeof address, "%u.%u.%u.%u", m_target.IP[0], m_target.IP[1], m_target.IP[2], m_target.IP[3]);
            intptr_t sock = qvplatform::TcpCreate();
            if (sock != qvplatform::kInvalidSocket) {
                int c = qvplatform::TcpConnect(sock, address, m_target.nTcpPort);
                std::string why = c != 0 ? qvplatform::DescribePlatformError(qvplatform::LastPlatformError()) : std::string();
                qvplatform::TcpClose(sock);
                // Only a connect that failed outright shows that nobody listens. One that
                // succeeded or is still in progress falls through to the time-out result, as
                // something may be there that does not answer the status query.
                if (c != 0 && c != qvplatform::kConnectInProgress)
                    return Fail(QVLNK_ERR_REFUSED, head + "no printer there (" + (why.empty() ? "connection refused" : why) + ")");
            }
        }
        const TQVLNK* net = Transport();
        return Fail(QVLNK_ERR_TIMEOUT, head + "no answer to the status query (UDP 3289) within " +
                                           std::to_string(net ? net->OpenWaitMs() : 0) + " ms");
    }
    if (reason.empty()) return Fail(QVLNK_ERR_NOT_FOUND, head + "the " + KindWord(m_target.nKind) + " did not open");
    // A reason that already names the target or begins with "open", such as "open /dev/ttyUSB0:
    // ...", stands alone; another gets the head in front, so that the text says which port it is
    // about.
    return Fail(QVLNK_ERR_NOT_FOUND, reason.find(m_target.szText) != std::string::npos || reason.rfind("open", 0) == 0 ? reason : head + reason);
}

// Waits until the deadline for at least one byte and returns what is there, without waiting for
// size to fill up. The receive comes before the tests for a closed peer and for the time, so bytes
// already waiting are delivered even when either applies. size must be at least 1, because a
// serial read asks for one byte in any case.
int32_t TPrinterHandle::Fetch(uint8_t* buf, size_t size, uint64_t deadline) {
    TQVLNK* t = Transport();
    const bool serial = m_target.nKind == IF_COM;
    for (;;) {
        if (m_cancel.load()) return kFetchCancelled;
        if (!t || t->GetIsOpen() != 1) return kFetchClosed;
        int32_t got = 0;
        // A serial read waits itself (its read time-out) for what it asks:
        // ask for one byte, then for what is queued behind it.
        int32_t want = static_cast<int32_t>(std::min(size, kFetchPiece));
        if (serial) want = 1;
        m_comm->Receive(buf, want, &got);
        if (got > 0) {
            if (serial && size > 1) {
                // With size 100 and 30 bytes queued behind the first, this reads 30 more and
                // returns 31. Asking for all 100 would wait out the read time-out for bytes that
                // may not come. size - 1 allows for the byte already stored.
                int32_t more = std::min<int32_t>(t->GetRecvCount(), static_cast<int32_t>(std::min(size - 1, kFetchPiece)));
                int32_t extra = 0;
                if (more > 0) m_comm->Receive(buf + 1, more, &extra);
                got += std::max(extra, 0);
            }
            return got;
        }
        // What the printer sent before it closed is handed out first.
        if (t->PeerClosed()) return kFetchClosed;
        uint64_t now = qvplatform::SteadyMillis();
        if (now >= deadline) return kFetchTimeout;
        // The serial read above waited itself; the queued kinds wake when
        // bytes land, in slices so that a cancel is seen.
        if (!serial) m_comm->WaitReceive(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kWaitSliceMs)));
    }
}

// Gives ReadResponse single bytes while fetching up to 4096 at a time. What lies behind the end of
// one response stays in m_held for the next call, and the deadline matters only when m_held is
// used up.
int32_t TPrinterHandle::NextByte(uint64_t deadline) {
    if (m_heldPos < m_held.size()) return m_held[m_heldPos++];
    m_held.resize(kFetchPiece);
    m_heldPos = 0;
    int32_t r = Fetch(m_held.data(), m_held.size(), deadline);
    if (r <= 0) {
        // The buffer was enlarged before the fetch; without this its unfilled bytes would be
        // handed out as received data.
        m_held.clear();
        // Fetch reports a time-out as 0, which here would look like the data byte 00. It travels
        // as -3, and ReadResponse turns it back.
        return r == kFetchTimeout ? -3 : r;
    }
    m_held.resize(static_cast<size_t>(r));
    return m_held[m_heldPos++];
}

// Turns a failed wait into a result code and decides what becomes of the port. A cancel or plain
// silence leaves it open, so a late answer can still be read. A device failure or a closed
// connection closes it and sets m_lost, which sends the next EnsureOpen to its retry loop.
// m_failureSerial must have been taken at the start of the call, or an old failure would be blamed
// on this one.
qvlnk_result TPrinterHandle::WaitFailure(int32_t r, const std::string& what, int32_t timeoutMs) {
    if (r == kFetchCancelled) return Fail(QVLNK_ERR_CANCELLED, what + ": cancelled");
    // A device or connection that failed while the call waited (a pulled
    // cable, an unplugged USB device) is closed, so that the next call
    // opens it again.
    TQVLNK* t = Transport();
    if (r == kFetchTimeout && t && t->FailureSerial() != m_failureSerial) {
        std::string reason;
        qvplatform::PlatformError os;
        t->GetLastFailure(&reason, &os);
        m_comm->Close();
        m_lost = true;
        return Fail(QVLNK_ERR_DISCONNECTED, what + " " + m_target.szText + ": " + (reason.empty() ? "the device failed" : reason) +
                                                LostHint());
    }
    if (r == kFetchClosed) {
        m_comm->Close();
        m_lost = true;
        return Fail(QVLNK_ERR_DISCONNECTED, what + " " + m_target.szText + ": the printer closed the connection" + LostHint());
    }
    return Fail(QVLNK_ERR_TIMEOUT, what + " " + m_target.szText + ": no answer within " + std::to_string(timeoutMs) + " ms");
}

// Sends in two phases under one deadline: first the pieces are handed to the send queue, then the
// call waits until nothing is pending. Success therefore means that the sender has passed on the
// bytes, not just that they were queued. An empty write returns before EnsureOpen and does not
// open the port.
qvlnk_result TPrinterHandle::Write(const void* data, size_t len, int32_t timeoutMs) {
    if (len == 0) return QVLNK_OK;
    qvlnk_result r = EnsureOpen("write");
    if (r != QVLNK_OK) return r;
    // Taken after EnsureOpen, so that failures counted before or during the open are not held
    // against this write.
    m_failureSerial = Transport()->FailureSerial();
    const int32_t limit = Timeout(timeoutMs, WriteTimeout(len));
    const uint64_t deadline = qvplatform::SteadyMillis() + static_cast<uint64_t>(limit);
    TQVLNK* t = Transport();
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < len) {
        if (m_cancel.load()) return Fail(QVLNK_ERR_CANCELLED, "write: cancelled");
        if (t->GetIsOpen() != 1 || t->PeerClosed()) return WaitFailure(kFetchClosed, "write", limit);
        int32_t piece = static_cast<int32_t>(std::min(len - done, kSendPiece));
        int32_t written = 0;
        int32_t sr = m_comm->Send(p + done, piece, &written);
        if (sr < 0) return Fail(QVLNK_ERR_INTERNAL, "write " + m_target.szText + ": no transport");
        done += static_cast<size_t>(std::max(written, 0));
        // After progress the clock is not looked at, so a queue that keeps taking bytes is not cut
        // off in this phase. The drain loop below tests the deadline on each turn.
        if (written > 0) continue;
        // Passing kFetchTimeout with a changed serial makes WaitFailure report the device's own
        // reason; kFetchClosed reports that the printer closed the connection.
        if (t->SendBroken()) return WaitFailure(t->FailureSerial() != m_failureSerial ? kFetchTimeout : kFetchClosed, "write", limit);
        // The send queue is full (the printer is slow or holds flow): wait.
        if (qvplatform::SteadyMillis() >= deadline && t->FailureSerial() != m_failureSerial) return WaitFailure(kFetchTimeout, "write", limit);
        if (qvplatform::SteadyMillis() >= deadline) {
            // Bytes that cannot go out leave the link in an unknown state:
            // it is closed, and the next call opens it afresh.
            m_comm->Close();
            return Fail(QVLNK_ERR_TIMEOUT, "write " + m_target.szText + ": the printer took only " + std::to_string(done) + " of " +
                                              std::to_string(len) + " bytes within " + std::to_string(limit) + " ms");
        }
        qvplatform::SleepMs(1);
    }
    // All bytes were taken when the sender has written them to the port.
    // A short write drains within microseconds: look again at once for the
    // first half millisecond before falling back to 1 ms pauses.
    const auto drainStart = std::chrono::steady_clock::now();
    while (t->GetSendPending() > 0) {
        // The port stays open after a cancel, and bytes already in the send queue are not taken
        // back here.
        if (m_cancel.load()) return Fail(QVLNK_ERR_CANCELLED, "write: cancelled");
        if (t->GetIsOpen() != 1) return WaitFailure(kFetchClosed, "write", limit);
        if (t->SendBroken()) return WaitFailure(t->FailureSerial() != m_failureSerial ? kFetchTimeout : kFetchClosed, "write", limit);
        if (qvplatform::SteadyMillis() >= deadline && t->FailureSerial() != m_failureSerial) return WaitFailure(kFetchTimeout, "write", limit);
        if (qvplatform::SteadyMillis() >= deadline) {
            // The text is built before Close, so that the count is taken while the port is still
            // open.
            std::string text = "write " + m_target.szText + ": " + std::to_string(t->GetSendPending()) + " bytes still unsent after " +
                               std::to_string(limit) + " ms";
            m_comm->Close();
            return Fail(QVLNK_ERR_TIMEOUT, text);
        }
        if (std::chrono::steady_clock::now() - drainStart < std::chrono::microseconds(500))
            std::this_thread::yield();
        else
            qvplatform::SleepMs(1);
    }
    return QVLNK_OK;
}

qvlnk_result TPrinterHandle::Read(void* buf, size_t size, size_t* got, int32_t timeoutMs) {
    *got = 0;
    if (size == 0) return QVLNK_OK;
    qvlnk_result r = EnsureOpen("read");
    if (r != QVLNK_OK) return r;
    m_failureSerial = Transport()->FailureSerial();
    const int32_t limit = Timeout(timeoutMs, m_options.timeout_ms);
    auto* out = static_cast<uint8_t*>(buf);
    // Held bytes came in earlier and must go out before new ones. They are returned without
    // waiting for more: with 10 held and size 64 the caller gets 10.
    if (m_heldPos < m_held.size()) {
        size_t n = std::min(size, m_held.size() - m_heldPos);
        std::memcpy(out, m_held.data() + m_heldPos, n);
        m_heldPos += n;
        *got = n;
        return QVLNK_OK;
    }
    int32_t n = Fetch(out, size, qvplatform::SteadyMillis() + static_cast<uint64_t>(limit));
    if (n <= 0) return WaitFailure(n, "read", limit);
    *got = static_cast<size_t>(n);
    return QVLNK_OK;
}

// Reads one whole response, letting the framer decide where it starts and ends. On failure *len
// stays 0 and *kind stays QVLNK_RESPONSE_NONE. The one deadline covers the whole response, not
// each byte.
qvlnk_result TPrinterHandle::ReadResponse(void* buf, size_t size, size_t* len, int32_t* kind, int32_t timeoutMs) {
    *len = 0;
    if (kind) *kind = QVLNK_RESPONSE_NONE;
    qvlnk_result r = EnsureOpen("read response");
    if (r != QVLNK_OK) return r;
    m_failureSerial = Transport()->FailureSerial();
    const int32_t limit = Timeout(timeoutMs, m_options.timeout_ms);
    const uint64_t deadline = qvplatform::SteadyMillis() + static_cast<uint64_t>(limit);
    auto* out = static_cast<uint8_t*>(buf);
    TResponseFramer framer(size);
    for (;;) {
        int32_t b = NextByte(deadline);
        if (b < 0) return WaitFailure(b == -3 ? kFetchTimeout : b, "read response", limit);
        const TResponseFramer::Step step = framer.Feed(static_cast<uint8_t>(b));
        if (step == TResponseFramer::Step::Skip) continue;
        const size_t n = framer.Length();
        // n counts the response's bytes including this one, so its place is n - 1. Bytes past size
        // are dropped while the framing goes on: with size 8 and a response of 10, the last two
        // are consumed but not stored, and the next call starts behind them.
        if (n <= size) out[n - 1] = static_cast<uint8_t>(b);
        if (step == TResponseFramer::Step::GiveUp)
            return Fail(QVLNK_ERR_TOO_LONG, "read response: a response runs on past " + std::to_string(n) +
                                               " bytes without its end (the buffer holds " + std::to_string(size) + ")");
        if (step != TResponseFramer::Step::Done) continue;
        if (framer.Overflowed())
            return Fail(QVLNK_ERR_TOO_LONG, "read response: a response of " + std::to_string(n) + " bytes does not fit the " +
                                               std::to_string(size) + "-byte buffer");
        *len = n;
        if (kind) *kind = framer.Kind();
        return QVLNK_OK;
    }
}

// Asks for the status bytes one at a time, the request's third byte running from 1 to kAnswers,
// and waits for each answer before the next request. The answers do not say which request they
// belong to here; only this order ties answer i to raw[i].
qvlnk_result TPrinterHandle::Status(qvlnk_printer_status* status) {
    uint8_t raw[TStatusDecoder::kAnswers] = {};
    for (int32_t i = 0; i < TStatusDecoder::kAnswers; ++i) {
        const uint8_t request[3] = {qvcmd::kRealtimeStatusHead[0], qvcmd::kRealtimeStatusHead[1], static_cast<uint8_t>(i + 1)};
        qvlnk_result r = Write(request, sizeof request, QVLNK_TIMEOUT_DEFAULT);
        if (r != QVLNK_OK) return r;
        // Automatic statuses the printer sends meanwhile are passed over.
        for (;;) {
            uint8_t answer[QV_RESPONSE_BUFFER];
            size_t len = 0;
            int32_t kind = 0;
            r = ReadResponse(answer, sizeof answer, &len, &kind, QVLNK_TIMEOUT_DEFAULT);
            if (r == QVLNK_ERR_TIMEOUT)
                return Fail(r, "status " + m_target.szText + ": no answer to the status request 10 04 " + std::to_string(i + 1) +
                                   " within " + std::to_string(m_options.timeout_ms) + " ms");
            // A response too long for the buffer cannot be a status byte, so it goes on to the
            // protocol error below instead of being returned as it is.
            if (r != QVLNK_OK && r != QVLNK_ERR_TOO_LONG) return r;
            if (kind == QVLNK_RESPONSE_AUTO_STATUS) continue;
            if (r != QVLNK_OK || kind != QVLNK_RESPONSE_REALTIME_STATUS) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02X", len > 0 ? answer[0] : 0);
                return Fail(QVLNK_ERR_PROTOCOL, "status " + m_target.szText + ": the answer to 10 04 " + std::to_string(i + 1) +
                                                    " is not a status byte (" + hex + ")");
            }
            raw[i] = answer[0];
            break;
        }
    }
    // Reached only with all answers in hand, so a failed call leaves *status untouched.
    TStatusDecoder::Decode(raw, status);
    return QVLNK_OK;
}

// Collects the printer's identity in three steps: the quick reader fills the manager's fields, two
// raw queries get the type and version IDs, and the port's kind decides where the interface
// details come from. Only a failure of the first step fails the call; values missing from the
// later ones keep their defaults.
qvlnk_result TPrinterHandle::Info(qvlnk_printer_info* info) {
    qvlnk_result r = PrepareReader("info");
    if (r != QVLNK_OK) return r;
    TQVComm& c = *m_comm;
    c.bPrinterTypeID = 255;
    c.bMainVersionID = 0;
    if (ReadPrinterInfoQuick(c) != 1)
        return Fail(QVLNK_ERR_TIMEOUT, "info " + m_target.szText + ": no answer to the printer-ID query within " +
                                           std::to_string(c.nResponseTimeout) + " s");
    // The type and version IDs: one raw byte each (any value may come).
    int32_t ids[2] = {-1, -1};
    const uint8_t* const queries[2] = {qvcmd::kTypeId, qvcmd::kVersionId};
    // The loop sends sizeof kTypeId bytes for both queries, because sizeof on the pointer would
    // give the pointer's size. This assertion keeps that length right for each.
    static_assert(sizeof qvcmd::kTypeId == 3 && sizeof qvcmd::kVersionId == 3, "one-byte-answer queries");
    for (int i = 0; i < 2; ++i) {
        const uint8_t* query = queries[i];
        uint8_t b = 0;
        size_t got = 0;
        if (Write(query, sizeof qvcmd::kTypeId, QVLNK_TIMEOUT_DEFAULT) == QVLNK_OK && Read(&b, 1, &got, QVLNK_TIMEOUT_DEFAULT) == QVLNK_OK)
            ids[i] = b;
    }
    // A query that failed above has left an error text, but the call goes on and the ID stays -1,
    // which no answered byte can be.
    ClearError();
    qvlnk_printer_info out;
    std::memset(&out, 0, sizeof out);
    out.size = info->size;
    out.kind = m_target.nKind;
    CopyText(out.target, sizeof out.target, m_target.szText);
    CopyText(out.printer_name, sizeof out.printer_name, c.szPrinterName);
    CopyText(out.main_version, sizeof out.main_version, c.szMainVersion);
    CopyText(out.serial_number, sizeof out.serial_number, c.szSerialNumber);
    CopyText(out.language, sizeof out.language, c.szLanguage);
    out.printer_id = c.bNormalPrinterID;
    out.extended_id = c.bNormalPrinterID == 1 ? c.nNormalPrinterID36 : -1;
    out.type_id = ids[0];
    out.version_id = ids[1];
    out.extended_flow = -1;
    if (m_target.nKind == IF_NET) {
        c.NetInfo.fpList = nullptr;
        if (m_ctx.Ports.GetPortInfo(IF_NET, &c.NetInfo) == 1) {
            CopyText(out.interface_product, sizeof out.interface_product, c.NetInfo.szProductName);
            CopyText(out.interface_name, sizeof out.interface_name, c.NetInfo.szIFName);
            CopyText(out.interface_hard_version, sizeof out.interface_hard_version, c.NetInfo.szHardVersion);
            CopyText(out.interface_soft_version, sizeof out.interface_soft_version, c.NetInfo.szSoftVersion);
            CopyText(out.mac_address, sizeof out.mac_address, c.NetInfo.szMacAddress);
            out.extended_flow = c.NetInfo.ExFlow;
        }
    } else if (PortHandlerKind(m_target.nKind)) {
        // What the port handler tells of the port: the kind of the physical
        // port behind it and the printer's model.
        TQVLNK* ph = Transport();
        std::string value;
        if (ph->PortProperty("PortType", &value)) CopyText(out.interface_name, sizeof out.interface_name, value);
        // The second name is asked for only when the first gives nothing, so value holds the
        // property that was found.
        if (ph->PortProperty("ModelName", &value) || ph->PortProperty("Id.ModelName", &value))
            CopyText(out.interface_product, sizeof out.interface_product, value);
    } else if (m_target.nKind == IF_USB) {
        // Only the maker's driver fills the USB record; the printer class's
        // GetPortInfo takes a stream to list the devices into.
        if (m_ctx.Ports.GetPortInfo(m_target.nKind, &c.USBInfo) == 1) {
            CopyText(out.interface_product, sizeof out.interface_product, c.USBInfo.szUSBProductName);
            CopyText(out.interface_hard_version, sizeof out.interface_hard_version, c.USBInfo.szUSBProductVersion);
            CopyText(out.interface_soft_version, sizeof out.interface_soft_version, c.USBInfo.szUSBDriverVersion);
            CopyText(out.interface_serial, sizeof out.interface_serial, c.USBInfo.szUSBSerialNumber);
            out.extended_flow = c.USBInfo.IsExFlow;
        }
    }
    // Copies no more than the caller's structure holds, so a caller built with a shorter one gets
    // just the members it knows. out.size was set to the caller's size, so the copy does not
    // change it.
    std::memcpy(info, &out, std::min<size_t>(info->size, sizeof out));
    return QVLNK_OK;
}

qvlnk_result TPrinterHandle::SetNoFlow(int32_t noFlow) {
    qvlnk_result r = EnsureOpen("set no flow");
    if (r != QVLNK_OK) return r;
    int32_t v = m_ctx.Ports.SetNoFlow(m_target.nKind, noFlow);
    // The kind is looked at only after the switch failed, to tell a port without flow control from
    // one that did not obey.
    if (v == 1) return QVLNK_OK;
    if (m_target.nKind == IF_LPT) return Fail(QVLNK_ERR_UNSUPPORTED, "set no flow " + m_target.szText + ": a parallel port has no flow control");
    if (PortHandlerKind(m_target.nKind))
        return Fail(QVLNK_ERR_UNSUPPORTED, "set no flow " + m_target.szText + ": the port-handler middleware has no flow control switch");
    return Fail(QVLNK_ERR_IO, "set no flow " + m_target.szText + ": the port did not switch flow control");
}

void TPrinterHandle::DropHeld() {
    m_held.clear();
    m_heldPos = 0;
}

// Prepares for a reader that takes its bytes from the manager directly. Bytes in m_held would not
// reach it and would later be handed to Read as if new, so they are dropped. The identity fields
// are emptied so that values from an earlier query cannot pass for this one's. The serial noted
// here is what ReaderConnectionLost compares.
qvlnk_result TPrinterHandle::PrepareReader(const char* what) {
    qvlnk_result r = EnsureOpen(what);
    if (r != QVLNK_OK) return r;
    TQVLNK* t = Transport();
    if (t->PeerClosed() || t->SendBroken()) return WaitFailure(kFetchClosed, what, 0);
    m_failureSerial = t->FailureSerial();
    DropHeld();
    m_comm->szPrinterName.clear();
    m_comm->szMainVersion.clear();
    m_comm->szSerialNumber.clear();
    m_comm->szLanguage.clear();
    m_comm->bNormalPrinterID = 0;
    m_comm->nNormalPrinterID36 = 0;
    return QVLNK_OK;
}

// Called after a reader has failed, to see whether the connection is the cause. QVLNK_OK means
// only that the connection still stands, and the caller then reports the reader's own reason. It
// relies on the serial noted by PrepareReader.
qvlnk_result TPrinterHandle::ReaderConnectionLost(const char* what) {
    TQVLNK* t = Transport();
    if (!t) return QVLNK_OK;
    if (t->GetIsOpen() != 1 || t->PeerClosed() || t->SendBroken()) return WaitFailure(kFetchClosed, what, 0);
    if (t->FailureSerial() != m_failureSerial) return WaitFailure(kFetchTimeout, what, 0);
    return QVLNK_OK;
}

// Returns a copy made under the lock, since another thread may replace the text meanwhile.
std::string TPrinterHandle::LastError() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_lastError;
}

qvlnk_result TPrinterHandle::Fail(qvlnk_result code, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_lastError = text;
    }
    // Printed after the lock is released, because the line can reach the caller's log_fn, and one
    // that asks for the last error would otherwise block on m_errorLock. The line also passes
    // through LogSink and becomes the transport note, so a reason taken from the note has to be
    // copied before Fail is called.
    m_log.Print(kNoteLevel, "%s\n", text.c_str());
    return code;
}

void TPrinterHandle::ClearError() {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_lastError.clear();
}

TPrinterHandle::CallLock::CallLock(TPrinterHandle& h) : m_h(h) {
    // Lets a callback such as log_fn call the handle again on the same thread without locking
    // m_call twice. The test needs no lock, since only this thread stores its own id. A nested
    // call also leaves the cancel flags alone, so a cancel of the outer call is not lost.
    if (h.m_owner.load() == std::this_thread::get_id()) {
        m_reentered = true;
        return;
    }
    h.m_call.lock();
    h.m_owner.store(std::this_thread::get_id());
    // A cancel meant for an earlier call does not stop this one.
    h.m_cancel.store(false);
    h.m_ctx.fWriterCancel.store(0);
}

TPrinterHandle::CallLock::~CallLock() {
    if (m_reentered) return;
    m_h.ResetReceivers();
    // The owner is cleared before the unlock; afterwards another thread could already have stored
    // its id, and this would wipe it out.
    m_h.m_owner.store(std::thread::id());
    m_h.m_call.unlock();
}

// Ends a job by closing the connection, as the close tells whether the printer got everything. A
// port that is not open has nothing to report and counts as success. m_lost is not set, so the
// next call simply opens the port again.
qvlnk_result TPrinterHandle::EndJob(int64_t* undelivered) {
    if (undelivered) *undelivered = 0;
    TQVLNK* t = Transport();
    if (!m_comm || !t || t->GetIsOpen() != 1) return QVLNK_OK;
    m_comm->Close();
    const TQVLNK::CloseOutcome o = t->LastCloseOutcome();
    if (o.clean) return QVLNK_OK;
    // With 1000 bytes written and 940 arrived the caller gets 60; a negative arrived means the
    // number is unknown, passed on as -1.
    if (undelivered) *undelivered = o.arrived < 0 ? -1 : o.written - o.arrived;
    return Fail(QVLNK_ERR_IO, "end job " + m_target.szText + ": " + o.reason);
}

// A communications handle opened for overlapped I/O, so that the sender,
// the receiver and the receive-event wait can run on their own threads and
// each give up when told to. The class keeps the handle in its descriptor
// member: kernel handle values fit in 32 bits on both word sizes.
#include "platform/serial_port.h"

#include <windows.h>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

// Longest single wait on a pending operation, so that an abort flag or a
// changed event mask is seen promptly.
constexpr DWORD kWaitSliceMs = 10;
constexpr DWORD kNoIntervalTimeout = MAXDWORD;
// How often the input queue is looked at where the driver has no receive event.
constexpr DWORD kRxPollMs = 5;

// The failure of `call` on the port at `path` with GetLastError: 0 for the caller to return.
int Fail(const char* call, const std::string& path) {
    SetPlatformError(call, path);
    return 0;
}

int NotOpen(const char* call) {
    SetPlatformError(call, "", static_cast<int32_t>(ERROR_INVALID_HANDLE));
    return 0;
}

HANDLE H(int fd) { return fd >= 0 ? reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)) : INVALID_HANDLE_VALUE; }

// What CreateFileA can open: a device name of the system's table
// ("\Device\Serial0") through GLOBALROOT, a bare name ("COM10") in the
// device namespace, anything else (a "\\.\" path) as it is.
std::string OpenablePath(const std::string& path) {
    if (path.size() > 1 && path[0] == '\\' && path[1] != '\\') return "\\\\.\\GLOBALROOT" + path;
    if (path.find('\\') == std::string::npos && path.find('/') == std::string::npos) return "\\\\.\\" + path;
    return path;
}

// One overlapped operation's record with its own event; closes it after.
struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent) ::CloseHandle(ov.hEvent);
    }
    bool Ok() const { return ov.hEvent != nullptr; }
};

// Waits for a started operation. A set abort flag (or a stop condition)
// cancels it; the count done so far is still reported.
template <typename Stop>
bool Finish(HANDLE h, Overlapped& o, DWORD* done, Stop stop) {
    for (;;) {
        DWORD r = ::WaitForSingleObject(o.ov.hEvent, kWaitSliceMs);
        if (r == WAIT_OBJECT_0) break;
        if (r != WAIT_TIMEOUT) {
            ::CancelIo(h);
            break;
        }
        if (stop()) {
            ::CancelIo(h);
            break;
        }
    }
    return ::GetOverlappedResult(h, &o.ov, done, TRUE) != 0;
}

BYTE Parity(SerialParity p) {
    switch (p) {
        case SerialParity::Odd: return ODDPARITY;
        case SerialParity::Even: return EVENPARITY;
        case SerialParity::Mark: return MARKPARITY;
        case SerialParity::Space: return SPACEPARITY;
        default: return NOPARITY;
    }
}

BYTE StopBits(SerialStopBits s) {
    switch (s) {
        case SerialStopBits::OneAndHalf: return ONE5STOPBITS;
        case SerialStopBits::Two: return TWOSTOPBITS;
        default: return ONESTOPBIT;
    }
}

DWORD DtrControl(SerialLineControl c) {
    switch (c) {
        case SerialLineControl::Enable: return DTR_CONTROL_ENABLE;
        case SerialLineControl::Handshake: return DTR_CONTROL_HANDSHAKE;
        default: return DTR_CONTROL_DISABLE;
    }
}

DWORD RtsControl(SerialLineControl c) {
    switch (c) {
        case SerialLineControl::Enable: return RTS_CONTROL_ENABLE;
        case SerialLineControl::Handshake: return RTS_CONTROL_HANDSHAKE;
        default: return RTS_CONTROL_DISABLE;
    }
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() { Close(); }

int SerialPort::Open(const std::string& path) {
    if (m_fd >= 0) {
        SetPlatformErrorText("CreateFileA", path, "the port is open already");
        return 0;
    }
    if (path.empty()) {
        SetPlatformErrorMissing("CreateFileA", path);
        return 0;
    }
    // Share mode 0: the port is this process's alone while open.
    HANDLE h = ::CreateFileA(OpenablePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFileA", path);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {   // not a communications device
        Fail("GetCommState", path);
        ::CloseHandle(h);
        return 0;
    }
    m_fd = static_cast<int>(reinterpret_cast<intptr_t>(h));
    m_path = path;
    m_lastRxCount = 0;
    // Apply the time-out record the class holds until the caller sets its own.
    SetTimeouts(m_timeouts);
    return 1;
}

void SerialPort::Close() {
    if (m_fd < 0) return;
    HANDLE h = H(m_fd);
    m_fd = -1;
    // A new mask ends a WaitCommEvent in progress before the handle goes.
    ::SetCommMask(h, 0);
    ++m_maskGeneration;
    ::CloseHandle(h);
}

void SerialPort::Wake() {
    if (m_fd >= 0) ::SetCommMask(H(m_fd), m_eventMask.load());
}

int SerialPort::SetLine(const SerialLine& line) {
    if (m_fd < 0) return NotOpen("SetLine");
    std::lock_guard<std::mutex> g(m_lock);
    SerialLine old = m_line;
    m_line = line;
    if (!ApplyTermios()) {
        m_line = old;
        return 0;
    }
    return 1;
}

// The device-control block from the line settings (the POSIX name stays:
// the class's one place where settings reach the device).
int SerialPort::ApplyTermios() {
    HANDLE h = H(m_fd);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return Fail("GetCommState", m_path);
    dcb.BaudRate = m_line.baudRate;
    dcb.ByteSize = m_line.byteSize;
    dcb.Parity = Parity(m_line.parity);
    dcb.StopBits = StopBits(m_line.stopBits);
    dcb.fBinary = m_line.binary;
    dcb.fParity = m_line.parityCheck;
    dcb.fOutxCtsFlow = m_line.outxCtsFlow;
    dcb.fOutxDsrFlow = m_line.outxDsrFlow;
    dcb.fDtrControl = DtrControl(m_line.dtrControl);
    dcb.fRtsControl = RtsControl(m_line.rtsControl);
    dcb.fDsrSensitivity = m_line.dsrSensitivity;
    dcb.fTXContinueOnXoff = m_line.txContinueOnXoff;
    dcb.fOutX = m_line.outX;
    dcb.fInX = m_line.inX;
    dcb.fErrorChar = m_line.errorChar;
    dcb.fNull = m_line.nullDiscard;
    dcb.fAbortOnError = m_line.abortOnError;
    dcb.XonChar = static_cast<char>(m_line.xonChar);
    dcb.XoffChar = static_cast<char>(m_line.xoffChar);
    dcb.XonLim = m_line.xonLim;
    dcb.XoffLim = m_line.xoffLim;
    if (!::SetCommState(h, &dcb)) return Fail("SetCommState", m_path);
    // Judged by what the driver holds, as on POSIX: speed and stop bits
    // must be kept; a driver with a character format of its own is used.
    DCB held{};
    held.DCBlength = sizeof held;
    if (!::GetCommState(h, &held)) return Fail("GetCommState", m_path);
    if (held.BaudRate != dcb.BaudRate || held.StopBits != dcb.StopBits) {
        SetPlatformErrorText("SetCommState", m_path, "the device did not take the speed or stop bits");
        return 0;
    }
    m_formatHeld = (held.Parity == dcb.Parity || dcb.Parity == NOPARITY) && held.ByteSize == dcb.ByteSize;
    return 1;
}

bool SerialPort::FormatHeld() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_formatHeld;
}

int SerialPort::GetLine(SerialLine* line) const {
    if (m_fd < 0 || !line) return NotOpen("GetLine");
    std::lock_guard<std::mutex> g(m_lock);
    *line = m_line;
    return 1;
}

int SerialPort::SetTimeouts(const SerialTimeouts& t) {
    if (m_fd < 0) return NotOpen("SetTimeouts");
    std::lock_guard<std::mutex> g(m_lock);
    // Reads end when n bytes are there or the total time-out has passed; a
    // total of 0 returns what is there at once (the device's own meaning of
    // an all-zero read record, "wait for ever", is never asked for).
    COMMTIMEOUTS ct{};
    if (t.readMultiplier == 0 && t.readConstant == 0) {
        ct.ReadIntervalTimeout = kNoIntervalTimeout;
    } else {
        ct.ReadIntervalTimeout = 0;
        ct.ReadTotalTimeoutMultiplier = t.readMultiplier;
        ct.ReadTotalTimeoutConstant = t.readConstant;
    }
    ct.WriteTotalTimeoutMultiplier = t.writeMultiplier;
    ct.WriteTotalTimeoutConstant = t.writeConstant;
    if (!::SetCommTimeouts(H(m_fd), &ct)) return Fail("SetCommTimeouts", m_path);
    m_timeouts = t;
    return 1;
}

int SerialPort::SetBufferSizes(uint32_t in, uint32_t out) {
    if (m_fd < 0) return NotOpen("SetBufferSizes");
    return ::SetupComm(H(m_fd), in, out) ? 1 : Fail("SetupComm", m_path);
}

int SerialPort::Purge(bool input, bool output) {
    if (m_fd < 0) return NotOpen("Purge");
    DWORD flags = 0;
    if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags && !::PurgeComm(H(m_fd), flags)) return Fail("PurgeComm", m_path);
    if (input) m_lastRxCount = 0;
    return 1;
}

int SerialPort::ClearErrors(SerialStatus* status) {
    if (m_fd < 0) return NotOpen("ClearErrors");
    DWORD errors = 0;
    COMSTAT st{};
    if (!::ClearCommError(H(m_fd), &errors, &st)) return Fail("ClearCommError", m_path);
    if (status) {
        status->ctsHold = st.fCtsHold;
        status->dsrHold = st.fDsrHold;
        status->xoffHold = st.fXoffHold;
        status->inQueue = st.cbInQue;
        status->outQueue = st.cbOutQue;
    }
    return 1;
}

int SerialPort::SetDtr(bool on) {
    if (m_fd < 0) return NotOpen("SetDtr");
    return ::EscapeCommFunction(H(m_fd), on ? SETDTR : CLRDTR) ? 1 : Fail("EscapeCommFunction", m_path);
}

int SerialPort::SetRts(bool on) {
    if (m_fd < 0) return NotOpen("SetRts");
    return ::EscapeCommFunction(H(m_fd), on ? SETRTS : CLRRTS) ? 1 : Fail("EscapeCommFunction", m_path);
}

int32_t SerialPort::InputQueued() const {
    if (m_fd < 0) {
        NotOpen("InputQueued");
        return -1;
    }
    DWORD errors = 0;
    COMSTAT st{};
    if (!::ClearCommError(H(m_fd), &errors, &st)) {
        Fail("ClearCommError", m_path);
        return -1;
    }
    return static_cast<int32_t>(st.cbInQue);
}

int SerialPort::Read(void* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    if (m_fd < 0) return NotOpen("Read");
    if (n == 0) return 1;
    HANDLE h = H(m_fd);
    Overlapped o;
    if (!o.Ok()) return Fail("CreateEventA", m_path);
    DWORD done = 0;
    // The time-out record set on the device bounds the read. The count comes
    // from the overlapped record also when the call completed at once.
    if (!::ReadFile(h, buf, n, nullptr, &o.ov) && ::GetLastError() != ERROR_IO_PENDING) return Fail("ReadFile", m_path);
    if (!::GetOverlappedResult(h, &o.ov, &done, TRUE)) return Fail("GetOverlappedResult", m_path);
    *got = done;
    return 1;
}

int SerialPort::Write(const void* buf, uint32_t n, uint32_t* written, const std::atomic<int32_t>* abort) {
    *written = 0;
    if (m_fd < 0) return NotOpen("Write");
    if (n == 0) return 1;
    if (abort && abort->load()) {
        SetPlatformErrorText("WriteFile", m_path, "cancelled");
        return 0;
    }
    HANDLE h = H(m_fd);
    Overlapped o;
    if (!o.Ok()) return Fail("CreateEventA", m_path);
    DWORD done = 0;
    if (!::WriteFile(h, buf, n, nullptr, &o.ov) && ::GetLastError() != ERROR_IO_PENDING) return Fail("WriteFile", m_path);
    bool ok = Finish(h, o, &done, [abort] { return abort && abort->load(); });
    *written = done;
    if (!ok) Fail("WriteFile", m_path);
    else if (done != n) SetPlatformError("WriteFile", m_path, static_cast<int32_t>(ERROR_TIMEOUT));
    // The device's write time-out ends the operation short: a failure.
    return ok && done == n ? 1 : 0;
}

int SerialPort::SetEventMask(uint32_t mask) {
    if (m_fd < 0) return NotOpen("SetEventMask");
    m_eventMask = mask;
    ++m_maskGeneration;
    // The system ends a WaitCommEvent in progress with no events.
    return ::SetCommMask(H(m_fd), mask) ? 1 : Fail("SetCommMask", m_path);
}

int SerialPort::WaitEvent(uint32_t* events, const std::atomic<int32_t>* abort) {
    *events = 0;
    if (m_fd < 0) return NotOpen("WaitEvent");
    HANDLE h = H(m_fd);
    uint32_t generation = m_maskGeneration;
    auto stopped = [&] { return (abort && abort->load()) || m_maskGeneration != generation; };
    Overlapped o;
    if (!o.Ok()) return 1;
    DWORD mask = 0;
    bool ok = ::WaitCommEvent(h, &mask, &o.ov) != 0;
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
        DWORD unused = 0;
        ok = Finish(h, o, &unused, stopped);
    }
    if (stopped()) return 1;
    if (ok) {
        *events = mask & m_eventMask.load();
        return 1;
    }
    // A driver without receive events (Wine's for a pty refuses or aborts
    // the wait at once): watch the input queue instead.
    while (m_fd >= 0 && !stopped()) {
        int32_t queued = InputQueued();
        if (queued < 0) return 1;
        if ((m_eventMask & kSerialEventRxChar) && queued > m_lastRxCount) {
            m_lastRxCount = queued;
            *events = kSerialEventRxChar;
            return 1;
        }
        m_lastRxCount = queued;
        ::Sleep(kRxPollMs);
    }
    return 1;
}

int SerialPort::DeviceControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                              uint32_t* returned) {
    if (returned) *returned = 0;
    if (m_fd < 0) return NotOpen("DeviceControl");
    // The maker's driver behind a virtual serial port takes its requests on
    // the port's own handle.
    HANDLE h = H(m_fd);
    Overlapped o;
    if (!o.Ok()) return Fail("CreateEventA", m_path);
    DWORD done = 0;
    bool ok = ::DeviceIoControl(h, code, const_cast<void*>(in), inLen, out, outLen, &done, &o.ov) != 0;
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = ::GetOverlappedResult(h, &o.ov, &done, TRUE) != 0;
    if (returned) *returned = done;
    return ok ? 1 : Fail("DeviceIoControl", m_path);
}

}  // namespace qvplatform

// A communications handle opened for overlapped I/O, so that the sender,
// the receiver and the receive-event wait can run on their own threads and
// each give up when told to.
#include "platform/serial_port.h"

#include <windows.h>

#include <mutex>

#include "platform/last_error.h"
#include "platform/serial_state.h"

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
    SetPlatformErrorText(call, "", "the port is not open");
    return 0;
}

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

struct SerialPort::Impl : SerialState {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string path;
};

SerialPort::SerialPort() : m(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

SerialState& SerialPort::State() const { return *m; }

bool SerialPort::IsOpen() const { return m->h != INVALID_HANDLE_VALUE; }

intptr_t SerialPort::Handle() const { return IsOpen() ? reinterpret_cast<intptr_t>(m->h) : -1; }

// A write that returns at once needs the port's time-outs changed, which
// the sender's writes rely on: everything goes through the sender.
int32_t SerialWriteNow(intptr_t, const void*, int32_t) { return -1; }

int SerialPort::Open(const std::string& path) {
    if (m->h != INVALID_HANDLE_VALUE) {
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
    m->h = h;
    m->path = path;
    m->lastRxCount = 0;
    // Apply the time-out record the class holds until the caller sets its own.
    SetTimeouts(m->timeouts);
    return 1;
}

void SerialPort::Close() {
    if (m->h == INVALID_HANDLE_VALUE) return;
    HANDLE h = m->h;
    m->h = INVALID_HANDLE_VALUE;
    // A new mask ends a WaitCommEvent in progress before the handle goes.
    ::SetCommMask(h, 0);
    ++m->maskGeneration;
    ::CloseHandle(h);
}

void SerialPort::Wake() {
    if (m->h != INVALID_HANDLE_VALUE) ::SetCommMask(m->h, m->eventMask.load());
}

// The device-control block from the line settings (the POSIX name stays:
// the class's one place where settings reach the device).
int SerialPort::ApplyLine() {
    HANDLE h = m->h;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return Fail("GetCommState", m->path);
    dcb.BaudRate = m->line.baudRate;
    dcb.ByteSize = m->line.byteSize;
    dcb.Parity = Parity(m->line.parity);
    dcb.StopBits = StopBits(m->line.stopBits);
    dcb.fBinary = m->line.binary;
    dcb.fParity = m->line.parityCheck;
    dcb.fOutxCtsFlow = m->line.outxCtsFlow;
    dcb.fOutxDsrFlow = m->line.outxDsrFlow;
    dcb.fDtrControl = DtrControl(m->line.dtrControl);
    dcb.fRtsControl = RtsControl(m->line.rtsControl);
    dcb.fDsrSensitivity = m->line.dsrSensitivity;
    dcb.fTXContinueOnXoff = m->line.txContinueOnXoff;
    dcb.fOutX = m->line.outX;
    dcb.fInX = m->line.inX;
    dcb.fErrorChar = m->line.errorChar;
    dcb.fNull = m->line.nullDiscard;
    dcb.fAbortOnError = m->line.abortOnError;
    dcb.XonChar = static_cast<char>(m->line.xonChar);
    dcb.XoffChar = static_cast<char>(m->line.xoffChar);
    dcb.XonLim = m->line.xonLim;
    dcb.XoffLim = m->line.xoffLim;
    if (!::SetCommState(h, &dcb)) return Fail("SetCommState", m->path);
    // Judged by what the driver holds, as on POSIX: speed and stop bits
    // must be kept; a driver with a character format of its own is used.
    DCB held{};
    held.DCBlength = sizeof held;
    if (!::GetCommState(h, &held)) return Fail("GetCommState", m->path);
    if (held.BaudRate != dcb.BaudRate || held.StopBits != dcb.StopBits) {
        SetPlatformErrorText("SetCommState", m->path, "the device did not take the speed or stop bits");
        return 0;
    }
    m->formatHeld = (held.Parity == dcb.Parity || dcb.Parity == NOPARITY) && held.ByteSize == dcb.ByteSize;
    return 1;
}

int SerialPort::SetTimeouts(const SerialTimeouts& t) {
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("SetTimeouts");
    std::lock_guard<std::mutex> g(m->lock);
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
    if (!::SetCommTimeouts(m->h, &ct)) return Fail("SetCommTimeouts", m->path);
    m->timeouts = t;
    return 1;
}

int SerialPort::SetBufferSizes(uint32_t in, uint32_t out) {
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("SetBufferSizes");
    return ::SetupComm(m->h, in, out) ? 1 : Fail("SetupComm", m->path);
}

int SerialPort::Purge(bool input, bool output) {
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("Purge");
    DWORD flags = 0;
    if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags && !::PurgeComm(m->h, flags)) return Fail("PurgeComm", m->path);
    if (input) m->lastRxCount = 0;
    return 1;
}

int SerialPort::ClearErrors(SerialStatus* status) {
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("ClearErrors");
    DWORD errors = 0;
    COMSTAT st{};
    if (!::ClearCommError(m->h, &errors, &st)) return Fail("ClearCommError", m->path);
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
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("SetDtr");
    return ::EscapeCommFunction(m->h, on ? SETDTR : CLRDTR) ? 1 : Fail("EscapeCommFunction", m->path);
}

int SerialPort::SetRts(bool on) {
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("SetRts");
    return ::EscapeCommFunction(m->h, on ? SETRTS : CLRRTS) ? 1 : Fail("EscapeCommFunction", m->path);
}

int32_t SerialPort::InputQueued() const {
    if (m->h == INVALID_HANDLE_VALUE) {
        NotOpen("InputQueued");
        return -1;
    }
    DWORD errors = 0;
    COMSTAT st{};
    if (!::ClearCommError(m->h, &errors, &st)) {
        Fail("ClearCommError", m->path);
        return -1;
    }
    return static_cast<int32_t>(st.cbInQue);
}

int SerialPort::Read(void* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("Read");
    if (n == 0) return 1;
    HANDLE h = m->h;
    Overlapped o;
    if (!o.Ok()) return Fail("CreateEventA", m->path);
    DWORD done = 0;
    // The time-out record set on the device bounds the read. The count comes
    // from the overlapped record also when the call completed at once.
    if (!::ReadFile(h, buf, n, nullptr, &o.ov) && ::GetLastError() != ERROR_IO_PENDING) return Fail("ReadFile", m->path);
    if (!::GetOverlappedResult(h, &o.ov, &done, TRUE)) return Fail("GetOverlappedResult", m->path);
    *got = done;
    return 1;
}

int SerialPort::Write(const void* buf, uint32_t n, uint32_t* written, const std::atomic<int32_t>* abort) {
    *written = 0;
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("Write");
    if (n == 0) return 1;
    if (abort && abort->load()) {
        SetPlatformErrorText("WriteFile", m->path, "cancelled");
        return 0;
    }
    HANDLE h = m->h;
    Overlapped o;
    if (!o.Ok()) return Fail("CreateEventA", m->path);
    DWORD done = 0;
    if (!::WriteFile(h, buf, n, nullptr, &o.ov) && ::GetLastError() != ERROR_IO_PENDING) return Fail("WriteFile", m->path);
    bool ok = Finish(h, o, &done, [abort] { return abort && abort->load(); });
    *written = done;
    if (!ok) Fail("WriteFile", m->path);
    else if (done != n) SetPlatformError("WriteFile", m->path, static_cast<int32_t>(ERROR_TIMEOUT));
    // The device's write time-out ends the operation short: a failure.
    return ok && done == n ? 1 : 0;
}

int SerialPort::SetEventMask(uint32_t mask) {
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("SetEventMask");
    m->eventMask = mask;
    ++m->maskGeneration;
    // The system ends a WaitCommEvent in progress with no events.
    return ::SetCommMask(m->h, mask) ? 1 : Fail("SetCommMask", m->path);
}

int SerialPort::WaitEvent(uint32_t* events, const std::atomic<int32_t>* abort) {
    *events = 0;
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("WaitEvent");
    HANDLE h = m->h;
    uint32_t generation = m->maskGeneration;
    auto stopped = [&] { return (abort && abort->load()) || m->maskGeneration != generation; };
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
        *events = mask & m->eventMask.load();
        return 1;
    }
    // A driver without receive events (Wine's for a pty refuses or aborts
    // the wait at once): watch the input queue instead.
    while (m->h != INVALID_HANDLE_VALUE && !stopped()) {
        int32_t queued = InputQueued();
        if (queued < 0) return 1;
        if ((m->eventMask & kSerialEventRxChar) && queued > m->lastRxCount) {
            m->lastRxCount = queued;
            *events = kSerialEventRxChar;
            return 1;
        }
        m->lastRxCount = queued;
        ::Sleep(kRxPollMs);
    }
    return 1;
}

int SerialPort::DeviceControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                              uint32_t* returned) {
    if (returned) *returned = 0;
    if (m->h == INVALID_HANDLE_VALUE) return NotOpen("DeviceControl");
    // The maker's driver behind a virtual serial port takes its requests on
    // the port's own handle.
    HANDLE h = m->h;
    Overlapped o;
    if (!o.Ok()) return Fail("CreateEventA", m->path);
    DWORD done = 0;
    bool ok = ::DeviceIoControl(h, code, const_cast<void*>(in), inLen, out, outLen, &done, &o.ov) != 0;
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = ::GetOverlappedResult(h, &o.ov, &done, TRUE) != 0;
    if (returned) *returned = done;
    return ok ? 1 : Fail("DeviceIoControl", m->path);
}

}  // namespace qvplatform

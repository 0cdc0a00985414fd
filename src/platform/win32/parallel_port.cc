// A parallel-port handle opened for overlapped I/O. The time-out record
// goes to the driver (SetCommTimeouts) and also bounds each wait here, so a
// driver that ignores it (or refuses it) still keeps the bounds; the status
// byte comes from the parallel driver's information request.
#include "platform/parallel_port.h"

#include <windows.h>

#include <mutex>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

// How often a wait looks at its abort flag.
constexpr DWORD kWaitSliceMs = 10;
// The parallel driver's status query: its low output byte is the status.
constexpr DWORD kIoctlParQueryInformation = 0x00160004;
constexpr DWORD kStatusReplySize = 4;


bool Aborted(const std::atomic<int32_t>* abort) { return abort && abort->load() != 0; }

// The failure of `call` with GetLastError (or an explicit code): 0 for the caller to return.
int Fail(const char* call, const std::string& path) {
    SetPlatformError(call, path);
    return 0;
}

int Fail(const char* call, const std::string& path, DWORD code) {
    SetPlatformError(call, path, static_cast<int32_t>(code));
    return 0;
}

struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent) ::CloseHandle(ov.hEvent);
    }
};

// Waits for a started transfer until totalMs (0 = no bound when unbounded
// is set) or an abort, then cancels it. *done is what moved. Returns false
// when the device failed; *timedOut tells a bound that ran out.
bool Finish(HANDLE h, BOOL started, Overlapped& o, uint64_t totalMs, bool unbounded,
            const std::atomic<int32_t>* abort, DWORD* done, bool* timedOut) {
    *timedOut = false;
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    if (!started) {
        uint64_t start = ::GetTickCount64();
        for (;;) {
            DWORD r = ::WaitForSingleObject(o.ov.hEvent, kWaitSliceMs);
            if (r == WAIT_OBJECT_0) break;
            if (r != WAIT_TIMEOUT || Aborted(abort)) {
                ::CancelIo(h);
                break;
            }
            if (!unbounded && ::GetTickCount64() - start >= totalMs) {
                *timedOut = true;
                ::CancelIo(h);
                break;
            }
        }
    }
    BOOL ok = ::GetOverlappedResult(h, &o.ov, done, TRUE);
    return ok || ::GetLastError() == ERROR_OPERATION_ABORTED;
}

}  // namespace

struct ParallelPort::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string path;   // the device opened, for failure reports
    mutable std::mutex lock;   // the time-outs: both threads read them
    ParallelTimeouts timeouts;
};

ParallelPort::ParallelPort() : m(std::make_unique<Impl>()) {}

ParallelPort::~ParallelPort() { Close(); }

bool ParallelPort::IsOpen() const { return m->h != INVALID_HANDLE_VALUE; }

intptr_t ParallelPort::Handle() const { return IsOpen() ? reinterpret_cast<intptr_t>(m->h) : -1; }

int ParallelPort::Open(const std::string& path) {
    if (m->h != INVALID_HANDLE_VALUE) return Fail("CreateFileA", path, ERROR_BUSY);
    if (path.empty()) return Fail("CreateFileA", path, ERROR_FILE_NOT_FOUND);
    // Share mode 0: not shared while open.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFileA", path);
    m->h = h;
    m->path = path;
    SetTimeouts(m->timeouts);
    return 1;
}

void ParallelPort::Close() {
    if (m->h == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(m->h);
    m->h = INVALID_HANDLE_VALUE;
}

int ParallelPort::SetTimeouts(const ParallelTimeouts& t) {
    if (m->h == INVALID_HANDLE_VALUE) return Fail("SetCommTimeouts", "", ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> g(m->lock);
    m->timeouts = t;
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = t.readInterval;
    ct.ReadTotalTimeoutMultiplier = t.readMultiplier;
    ct.ReadTotalTimeoutConstant = t.readConstant;
    ct.WriteTotalTimeoutMultiplier = t.writeMultiplier;
    ct.WriteTotalTimeoutConstant = t.writeConstant;
    // Best effort: the waits below keep the record whatever the driver does.
    ::SetCommTimeouts(m->h, &ct);
    return 1;
}

int ParallelPort::GetTimeouts(ParallelTimeouts* t) const {
    if (m->h == INVALID_HANDLE_VALUE || !t) return Fail("GetTimeouts", "", ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> g(m->lock);
    *t = m->timeouts;
    return 1;
}

int ParallelPort::Read(void* buf, uint32_t n, uint32_t* got, const std::atomic<int32_t>* abort) {
    *got = 0;
    if (m->h == INVALID_HANDLE_VALUE) return Fail("ReadFile", "", ERROR_INVALID_HANDLE);
    if (n == 0) return 1;
    ParallelTimeouts t;
    GetTimeouts(&t);
    uint64_t totalMs = static_cast<uint64_t>(t.readMultiplier) * n + t.readConstant;
    Overlapped o;
    if (!o.ov.hEvent) return Fail("CreateEventA", m->path);
    DWORD done = 0;
    bool timedOut = false;
    BOOL started = ::ReadFile(m->h, buf, n, &done, &o.ov);
    bool ok = Finish(m->h, started, o, totalMs, false, abort, &done, &timedOut);
    *got = done;
    return ok ? 1 : Fail("ReadFile", m->path);
}

int ParallelPort::Write(const void* buf, uint32_t n, uint32_t* written, const std::atomic<int32_t>* abort) {
    *written = 0;
    if (m->h == INVALID_HANDLE_VALUE) return Fail("WriteFile", "", ERROR_INVALID_HANDLE);
    if (n == 0) return 1;
    if (Aborted(abort)) return Fail("WriteFile", m->path, ERROR_OPERATION_ABORTED);
    ParallelTimeouts t;
    GetTimeouts(&t);
    uint64_t totalMs = static_cast<uint64_t>(t.writeMultiplier) * n + t.writeConstant;
    Overlapped o;
    if (!o.ov.hEvent) return Fail("CreateEventA", m->path);
    DWORD done = 0;
    bool timedOut = false;
    BOOL started = ::WriteFile(m->h, buf, n, &done, &o.ov);
    bool ok = Finish(m->h, started, o, totalMs, totalMs == 0, abort, &done, &timedOut);
    *written = done;
    if (!ok) return Fail("WriteFile", m->path);
    if (timedOut || done != n) return Fail("WriteFile", m->path, ERROR_TIMEOUT);
    return 1;
}

int ParallelPort::QueryStatus(uint8_t* status) const {
    if (m->h == INVALID_HANDLE_VALUE || !status) return Fail("DeviceIoControl", "", ERROR_INVALID_HANDLE);
    Overlapped o;
    if (!o.ov.hEvent) return Fail("CreateEventA", m->path);
    BYTE reply[kStatusReplySize] = {};
    DWORD returned = 0;
    BOOL ok = ::DeviceIoControl(m->h, kIoctlParQueryInformation, nullptr, 0, reply, sizeof reply, &returned,
                                &o.ov);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = ::GetOverlappedResult(m->h, &o.ov, &returned, TRUE);
    if (!ok) return Fail("DeviceIoControl", m->path);
    if (returned < 1) return Fail("DeviceIoControl", m->path, ERROR_INVALID_DATA);
    *status = reply[0];
    return 1;
}

}  // namespace qvplatform

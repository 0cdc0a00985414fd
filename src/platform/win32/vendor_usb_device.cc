// The maker's USB driver through its device names ("\\.\QVUSB000\QV") or a
// listed interface path with "\QV"/"\CX": CreateFileA, overlapped
// ReadFile/WriteFile and DeviceIoControl. The driver's own time-outs bound
// every transfer; GetOverlappedResult waits for the driver to end it.
#include "platform/vendor_usb_device.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "platform/event_pump.h"
#include "platform/last_error.h"

namespace qvplatform {
namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Handles whose removal notice went out: one notice per handle.
std::mutex g_noticeLock;
std::set<intptr_t> g_noticed;

bool IsGone(DWORD e) {
    return e == ERROR_DEVICE_NOT_CONNECTED || e == ERROR_DEV_NOT_EXIST || e == ERROR_FILE_NOT_FOUND ||
           e == ERROR_BAD_UNIT;
}

// Stores the error for the caller and, when the device went away, tells the
// USB window once for this handle.
void Failed(intptr_t h, DWORD e, uint32_t* error, const char* call) {
    SetPlatformError(call, "", static_cast<int32_t>(e));
    if (error) *error = e;
    if (!IsGone(e)) return;
    {
        std::lock_guard<std::mutex> g(g_noticeLock);
        if (!g_noticed.insert(h).second) return;
    }
    EventPumpPost(PumpEvent{EventTarget::Usb, kUsbDeviceChange, kUsbRemoveComplete, 0});
}

struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent) ::CloseHandle(ov.hEvent);
    }
};

// Ends an overlapped call: its result, with *done and *error set.
bool Complete(intptr_t h, BOOL started, Overlapped& o, DWORD* done, uint32_t* error, const char* call) {
    if (!started) {
        DWORD e = ::GetLastError();
        if (e != ERROR_IO_PENDING) {
            Failed(h, e, error, call);
            return false;
        }
    }
    if (!::GetOverlappedResult(H(h), &o.ov, done, TRUE)) {
        Failed(h, ::GetLastError(), error, call);
        return false;
    }
    if (error) *error = 0;
    return true;
}

}  // namespace

// The device namespace: the driver's names live there, not in a folder.
std::string VendorUsbDir() { return "\\\\.\\"; }

intptr_t VendorUsbOpen(const std::string& name, uint32_t* error) {
    if (name.empty()) {
        SetPlatformError("CreateFileA", name, static_cast<int32_t>(kUsbErrorFileNotFound));
        if (error) *error = kUsbErrorFileNotFound;
        return kVendorUsbInvalid;
    }
    HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("CreateFileA", name);
        if (error) *error = ::GetLastError();
        return kVendorUsbInvalid;
    }
    intptr_t v = reinterpret_cast<intptr_t>(h);
    {
        std::lock_guard<std::mutex> g(g_noticeLock);
        g_noticed.erase(v);   // a recycled handle value starts afresh
    }
    if (error) *error = 0;
    return v;
}

namespace {

// A request on a handle that was never opened: the driver's own answer.
bool NoHandle(uint32_t* error) {
    SetPlatformError("request", "", static_cast<int32_t>(kUsbErrorInvalidHandle));
    if (error) *error = kUsbErrorInvalidHandle;
    return false;
}

}  // namespace

void VendorUsbClose(intptr_t h) {
    if (h == kVendorUsbInvalid) return;
    ::CloseHandle(H(h));
}

bool VendorUsbWrite(intptr_t h, const void* data, uint32_t n, uint32_t* written, uint32_t* error) {
    *written = 0;
    if (h == kVendorUsbInvalid) return NoHandle(error);
    Overlapped o;
    DWORD done = 0;
    BOOL started = ::WriteFile(H(h), data, n, &done, &o.ov);
    bool ok = Complete(h, started, o, &done, error, "WriteFile");
    *written = done;
    return ok && done == n;
}

bool VendorUsbRead(intptr_t h, void* buf, uint32_t n, uint32_t* got, uint32_t* error) {
    *got = 0;
    if (h == kVendorUsbInvalid) return NoHandle(error);
    Overlapped o;
    DWORD done = 0;
    BOOL started = ::ReadFile(H(h), buf, n, &done, &o.ov);
    bool ok = Complete(h, started, o, &done, error, "ReadFile");
    *got = done;
    return ok;
}

bool VendorUsbReadWait(intptr_t h, void* buf, uint32_t n, uint32_t, uint32_t* got, uint32_t* error) {
    // The driver bounds every read by its own time-outs; a wait beyond them
    // is the next read.
    return VendorUsbRead(h, buf, n, got, error);
}

void VendorUsbCancelReads(intptr_t) {
    // Reads end by the driver's time-outs; nothing waits longer.
}

bool VendorUsbControl(intptr_t h, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                      uint32_t* returned, uint32_t* error) {
    if (returned) *returned = 0;
    if (h == kVendorUsbInvalid) return NoHandle(error);
    Overlapped o;
    DWORD done = 0;
    BOOL started = ::DeviceIoControl(H(h), code, const_cast<void*>(in), inLen, out, outLen, &done, &o.ov);
    bool ok = Complete(h, started, o, &done, error, "DeviceIoControl");
    if (returned) *returned = done > outLen ? outLen : done;
    return ok;
}

// The serial port's own handle answers the driver's requests here
// (SerialPort::DeviceControl); there is no separate control path.
intptr_t VendorUsbOpenForSerial(const std::string& serialPath, uint32_t* error) {
    SetPlatformErrorText("CreateFileA", serialPath, "the port's own handle takes the driver's requests");
    if (error) *error = kUsbErrorFileNotFound;
    return kVendorUsbInvalid;
}

}  // namespace qvplatform

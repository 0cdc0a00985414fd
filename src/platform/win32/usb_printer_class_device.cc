// The system's USB printer-class driver: bulk transfers are overlapped
// ReadFile/WriteFile on the interface path, and the vendor requests travel
// as its vendor-command device-control requests (input: request code, then
// the value bytes that form wValue, first byte high).
#include "platform/usb_printer_class_device.h"

#include <windows.h>

#include "platform/device_interfaces.h"
#include "platform/last_error.h"

namespace qvplatform {
namespace {

// The printer-class driver's vendor command requests (buffered, any access).
constexpr DWORD kIoctlVendorSetCommand = 0x00220034;
constexpr DWORD kIoctlVendorGetCommand = 0x00220038;
constexpr DWORD kVendorReplySize = 4;

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Manual-reset event and OVERLAPPED for one transfer, living on the caller's stack. The driver
// writes into ov until the transfer ends, so the function that owns it must not return while the
// transfer is pending.
struct Overlapped {
    OVERLAPPED ov{};
    Overlapped() { ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov.hEvent) ::CloseHandle(ov.hEvent);
    }
};

// Waits for a started transfer up to timeoutMs; a transfer still running
// then is cancelled and reported with what it moved.
UsbPrnResult Finish(intptr_t h, BOOL started, Overlapped& o, uint32_t timeoutMs, uint32_t* moved, const char* call) {
    DWORD done = 0;
    if (started) {
        // An immediate success still takes its byte count from ov, since the callers do not pass
        // their own count variable in.
        if (!::GetOverlappedResult(H(h), &o.ov, &done, TRUE)) {
            SetPlatformError(call, "");
            return UsbPrnResult::Failed;
        }
        *moved = done;
        return UsbPrnResult::Done;
    }
    // Read before any other system call, which could overwrite the thread's error code.
    // ERROR_IO_PENDING means the transfer is running; another code means it did not start.
    DWORD e = ::GetLastError();
    if (e != ERROR_IO_PENDING) {
        SetPlatformError(call, "", static_cast<int32_t>(e));
        return e == ERROR_GEN_FAILURE ? UsbPrnResult::GenFailure : UsbPrnResult::Failed;
    }
    bool timedOut = ::WaitForSingleObject(o.ov.hEvent, timeoutMs) == WAIT_TIMEOUT;
    // CancelIo only asks for the end. The wait in GetOverlappedResult below makes sure that the
    // driver has let go of the buffer and of ov, and it yields the count: if 512 of 1000 bytes had
    // moved, *moved becomes 512 and the result is TimedOut.
    if (timedOut) ::CancelIo(H(h));
    BOOL ok = ::GetOverlappedResult(H(h), &o.ov, &done, TRUE);
    *moved = done;
    // Tested before ok, so a transfer that completes between the time-out and the cancel is still
    // TimedOut, with its full count in *moved.
    if (timedOut) return UsbPrnResult::TimedOut;
    if (ok) return UsbPrnResult::Done;
    SetPlatformError(call, "");
    return ::GetLastError() == ERROR_GEN_FAILURE ? UsbPrnResult::GenFailure : UsbPrnResult::Failed;
}

UsbPrnResult NoHandle(const char* call) {
    SetPlatformError(call, "", static_cast<int32_t>(ERROR_INVALID_HANDLE));
    return UsbPrnResult::Failed;
}

// Runs one device-control request to its end. There is no time limit: a pending request is waited
// for until the driver completes it.
bool Control(intptr_t h, DWORD code, const BYTE* in, DWORD inLen, BYTE* out, DWORD outLen, DWORD* returned) {
    Overlapped o;
    if (!o.ov.hEvent) {
        SetPlatformError("CreateEventA", "");
        return false;
    }
    *returned = 0;
    BOOL ok = ::DeviceIoControl(H(h), code, const_cast<BYTE*>(in), inLen, out, outLen, returned, &o.ov);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) ok = ::GetOverlappedResult(H(h), &o.ov, returned, TRUE);
    if (!ok) SetPlatformError("DeviceIoControl", "");
    return ok != 0;
}

}  // namespace

std::vector<std::string> UsbPrinterClassList() { return ListDeviceInterfaces(DeviceClass::UsbPrinterClass); }

// There is no libusb here: the system's class driver owns the devices.
std::vector<std::string> UsbPrinterClassListLibusb() { return {}; }

// The class driver's interface paths carry no bus number or address.
bool UsbPrinterClassBusAddress(const std::string&, int32_t*, int32_t*) { return false; }

intptr_t UsbPrinterClassOpen(const std::string& path) {
    if (path.empty()) {
        SetPlatformErrorMissing("CreateFileA", path);
        return kUsbPrnInvalid;
    }
    // Share mode 0 makes the open exclusive, so another open of the same path fails until
    // UsbPrinterClassClose. FILE_FLAG_OVERLAPPED is what lets Finish apply a time-out.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetPlatformError("CreateFileA", path);
        return kUsbPrnInvalid;
    }
    return reinterpret_cast<intptr_t>(h);
}

void UsbPrinterClassClose(intptr_t h) {
    if (h != kUsbPrnInvalid) ::CloseHandle(H(h));
}

UsbPrnResult UsbPrinterClassWrite(intptr_t h, const void* data, uint32_t n, uint32_t timeoutMs, uint32_t* moved) {
    *moved = 0;
    if (h == kUsbPrnInvalid) return NoHandle("WriteFile");
    Overlapped o;
    if (!o.ov.hEvent) return NoHandle("CreateEventA");
    DWORD done = 0;
    BOOL started = ::WriteFile(H(h), data, n, &done, &o.ov);
    return Finish(h, started, o, timeoutMs, moved, "WriteFile");
}

UsbPrnResult UsbPrinterClassRead(intptr_t h, void* buf, uint32_t n, uint32_t timeoutMs, uint32_t* got) {
    *got = 0;
    if (h == kUsbPrnInvalid) return NoHandle("ReadFile");
    Overlapped o;
    if (!o.ov.hEvent) return NoHandle("CreateEventA");
    DWORD done = 0;
    // After TimedOut, buf may already hold *got bytes, so the caller has to look at the count as
    // well as the result.
    BOOL started = ::ReadFile(H(h), buf, n, &done, &o.ov);
    return Finish(h, started, o, timeoutMs, got, "ReadFile");
}

bool UsbPrinterClassVendorSet(intptr_t h, uint8_t request, uint8_t value0, uint8_t value1) {
    // NoHandle returns Failed, so the comparison yields false, with the error recorded on the way.
    if (h == kUsbPrnInvalid) return NoHandle("DeviceIoControl") == UsbPrnResult::Done;
    // value0 is the high byte: request 2 with wValue 0x1234 goes out as 02 12 34.
    const BYTE in[3] = {request, value0, value1};
    DWORD returned = 0;
    return Control(h, kIoctlVendorSetCommand, in, sizeof in, nullptr, 0, &returned);
}

bool UsbPrinterClassVendorGet(intptr_t h, uint8_t request, uint8_t value0, uint8_t value1, uint8_t reply[4]) {
    if (h == kUsbPrnInvalid) return NoHandle("DeviceIoControl") == UsbPrnResult::Done;
    const BYTE in[3] = {request, value0, value1};
    DWORD returned = 0;
    // A reply of another length gives false even though the request itself succeeded, so reply
    // counts only when the result is true.
    return Control(h, kIoctlVendorGetCommand, in, sizeof in, reply, kVendorReplySize, &returned) &&
           returned == kVendorReplySize;
}

}  // namespace qvplatform

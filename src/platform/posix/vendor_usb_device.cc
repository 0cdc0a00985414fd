/*
 * Serves the vendor driver's devices, which are endpoint sockets in device folders, through
 * numeric handles. VendorUsbOpen turns a device name into a socket path, connects an Endpoint and
 * registers it; each later call finds it by handle, makes one exchange and turns the reply into
 * byte counts and an error number. When a call finds the peer gone, the endpoint's notice posts a
 * removal event to the event pump. VendorUsbOpenForSerial starts from a tty instead and opens the
 * device whose folder names the same one.
 */
#include "platform/vendor_usb_device.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <cstring>
#include <memory>

#include "platform/device_interfaces.h"
#include "platform/event_pump.h"
#include "platform/last_error.h"
#include "platform/posix/usb_endpoint_client.h"
#include "platform/settings.h"

namespace qvplatform {
namespace {

constexpr const char* kDefaultDir = "/run/qvusb";
constexpr const char* kDevicePrefix = "\\\\.\\";

// Runs inside the call that found the peer gone, so it only posts the event and leaves the
// handling to the pump.
void PostRemoval() {
    EventPumpPost(PumpEvent{EventTarget::Usb, kUsbDeviceChange, kUsbRemoveComplete, 0});
}

// "\\.\QVUSB000\QV" -> DIR/QVUSB000/QV; a listed path (already under DIR)
// keeps its folder, its backslashes become slashes.
std::string SocketPath(const std::string& name) {
    std::string rest = name;
    std::string base;
    // Tested before the backslashes are replaced, since the prefix consists of them. Without it
    // base stays empty: "DIR/QVUSB000\QV" becomes "DIR/QVUSB000/QV".
    if (rest.compare(0, std::strlen(kDevicePrefix), kDevicePrefix) == 0) {
        rest = rest.substr(std::strlen(kDevicePrefix));
        base = VendorUsbDir() + "/";
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return base + rest;
}

// The tty a device folder says it also serves: the target of its "serial"
// link, else the first line of that file; empty when it has none.
std::string SerialOf(const std::string& dev) {
    const std::string p = dev + "/serial";
    char buf[PATH_MAX];
    // Fails on a plain file, which is then read as text below. readlink adds no terminator, so the
    // string is built from the count.
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    std::ifstream in(p);
    std::string line;
    // A missing file leaves line empty. Trailing spaces and carriage returns are cut, or RealPath
    // would look for them in the file name.
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Empty when the path does not resolve. Callers must rule that out before comparing, or two
// unresolvable paths would look equal.
std::string RealPath(const std::string& p) {
    if (p.empty()) return p;
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool Fail(uint32_t* error, uint32_t code) {
    if (error) *error = code;
    return false;
}

// A call on a handle that is not (or no longer) open.
bool NoHandle(uint32_t* error, const char* call) {
    SetPlatformError(call, "", EBADF);
    return Fail(error, kUsbErrorInvalidHandle);
}

}  // namespace

std::string VendorUsbDir() { return GetSetting("QVLNK_QVUSB_DIR", kDefaultDir); }

intptr_t VendorUsbOpen(const std::string& name, uint32_t* error) {
    auto ep = std::make_shared<usbep::Endpoint>(SocketPath(name), &PostRemoval);
    // Registered only once the open frame succeeded, so a failed open leaves no handle behind.
    uint32_t e = ep->Open();
    if (e != 0) {
        if (error) *error = e;
        return kVendorUsbInvalid;
    }
    return usbep::Register(std::move(ep));
}

void VendorUsbClose(intptr_t h) { usbep::Unregister(h); }

bool VendorUsbWrite(intptr_t h, const void* data, uint32_t n, uint32_t* written, uint32_t* error) {
    *written = 0;
    auto ep = usbep::Find(h);
    if (!ep) return NoHandle(error, "write");
    usbep::Reply r;
    if (!ep->Call(usbep::kOpWrite, 0, data, n, 0, 0, &r)) return Fail(error, r.error);
    *written = std::min(r.count, n);
    // *written is set before this check, so a partly done write reports its count along with the
    // failure; the reads below drop the data instead.
    if (r.error != 0) return Fail(error, r.error);
    return true;
}

bool VendorUsbRead(intptr_t h, void* buf, uint32_t n, uint32_t* got, uint32_t* error) {
    *got = 0;
    auto ep = usbep::Find(h);
    if (!ep) return NoHandle(error, "read");
    usbep::Reply r;
    if (!ep->Call(usbep::kOpRead, 0, nullptr, 0, n, 0, &r)) return Fail(error, r.error);
    if (r.error != 0) return Fail(error, r.error);
    uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(r.data.size()));
    if (take) std::memcpy(buf, r.data.data(), take);
    *got = take;
    return true;
}

// A wait of 0 is sent as 1, because 0 in that field is what VendorUsbRead sends to keep the normal
// read time-outs.
bool VendorUsbReadWait(intptr_t h, void* buf, uint32_t n, uint32_t waitMs, uint32_t* got, uint32_t* error) {
    *got = 0;
    auto ep = usbep::Find(h);
    if (!ep) return Fail(error, kUsbErrorInvalidHandle);
    usbep::Reply r;
    // arg2 of a driver read: a time limit that replaces the read time-outs.
    if (!ep->Call(usbep::kOpRead, 0, nullptr, 0, n, waitMs > 0 ? waitMs : 1, &r)) {
        // A read ended by VendorUsbCancelReads is not a failure here: the result is true with *got
        // = 0. VendorUsbRead reports the same event as error 995.
        if (r.error == usbep::kErrorOperationAborted) return true;
        return Fail(error, r.error);
    }
    if (r.error != 0) return Fail(error, r.error);
    uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(r.data.size()));
    if (take) std::memcpy(buf, r.data.data(), take);
    *got = take;
    return true;
}

void VendorUsbCancelReads(intptr_t h) {
    if (auto ep = usbep::Find(h)) ep->CancelReads();
}

bool VendorUsbControl(intptr_t h, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                      uint32_t* returned, uint32_t* error) {
    if (returned) *returned = 0;
    auto ep = usbep::Find(h);
    if (!ep) return NoHandle(error, "DeviceIoControl");
    usbep::Reply r;
    // A null input is sent with length 0, whatever inLen says.
    if (!ep->Call(usbep::kOpControl, code, in, in ? inLen : 0, outLen, 0, &r)) return Fail(error, r.error);
    if (r.error != 0) return Fail(error, r.error);
    // Never more than the caller's buffer, whatever the driver sent.
    uint32_t take = std::min<uint32_t>(outLen, static_cast<uint32_t>(r.data.size()));
    if (take && out) std::memcpy(out, r.data.data(), take);
    // Counts only bytes copied out, so it is 0 when the caller gave no buffer.
    if (returned) *returned = out ? take : 0;
    return true;
}

intptr_t VendorUsbOpenForSerial(const std::string& serialPath, uint32_t* error) {
    // Both sides are resolved, so a symbolic link and the tty it points to compare equal.
    const std::string wanted = RealPath(serialPath);
    if (!wanted.empty()) {
        for (const std::string& dev : ListDeviceInterfaces(DeviceClass::VendorUsb)) {
            // The first match is final: if its open fails, that error is returned and no other
            // device is tried.
            if (RealPath(SerialOf(dev)) == wanted) return VendorUsbOpen(dev + "\\QV", error);
        }
    }
    SetPlatformErrorText("open", serialPath, "no USB driver device serves this port");
    if (error) *error = kUsbErrorFileNotFound;
    return kVendorUsbInvalid;
}

}  // namespace qvplatform

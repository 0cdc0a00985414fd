#include "platform/last_error.h"

#include <cerrno>
#include <cstring>

namespace qvplatform {

void SetPlatformError(const char* call, const std::string& object) {
    const int saved = errno;
    SetPlatformError(call, object, saved);
    errno = saved;
}

void SetPlatformErrorMissing(const char* call, const std::string& object) { SetPlatformError(call, object, ENOENT); }

std::string PlatformErrorText(int32_t code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return text ? text : "error " + std::to_string(code);
}

bool PlatformErrorIsMissing(const PlatformError& e) { return e.code == ENOENT || e.code == ENODEV || e.code == ENXIO; }

bool PlatformErrorIsForbidden(const PlatformError& e) { return e.code == EACCES || e.code == EPERM; }

// The groups that own these devices on Debian, or the seat's access through
// the udev rules installed with the library.
std::string DeviceAccessHint(DeviceAccess device) {
    switch (device) {
    case DeviceAccess::kSerial: return "add the user to group dialout, or install the udev rules 60-qvlnk.rules";
    case DeviceAccess::kParallel:
    case DeviceAccess::kUsbPrinter: return "add the user to group lp, or install the udev rules 60-qvlnk.rules";
    }
    return "";
}

}  // namespace qvplatform

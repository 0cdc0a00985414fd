// DOS device names through the system's own table (QueryDosDeviceA), below
// the map file of QVLNK_DEVICE_MAP (device_names.cc).
#include "platform/system_device_names.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/device_map.h"
#include "platform/last_error.h"

namespace qvplatform {
namespace {

// QueryDosDeviceA's double-NUL-terminated list, growing the buffer while
// the system says it is too small.
std::vector<std::string> DosQuery(const char* name) {
    constexpr DWORD kFirstSize = 4096;
    constexpr DWORD kMaxSize = 1u << 22;
    std::vector<std::string> out;
    for (DWORD size = kFirstSize; size <= kMaxSize; size *= 4) {
        std::vector<char> buf(size);
        DWORD n = ::QueryDosDeviceA(name, buf.data(), size);
        if (n == 0) {
            if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;
            SetPlatformError("QueryDosDeviceA", name ? name : "");
            return out;
        }
        for (DWORD i = 0; i < n && buf[i];) {
            std::string item(&buf[i]);
            i += static_cast<DWORD>(item.size()) + 1;
            out.push_back(item);
        }
        return out;
    }
    SetPlatformErrorText("QueryDosDeviceA", name ? name : "", "the device list does not fit in 4 MiB");
    return out;
}

bool IsPortName(const std::string& upper) {
    // At most five digits, so that the ordering below never overflows.
    for (const char* prefix : {"COM", "LPT"}) {
        size_t len = 3;
        if (upper.size() > len && upper.size() <= len + 5 && upper.compare(0, len, prefix) == 0 &&
            std::all_of(upper.begin() + len, upper.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return true;
    }
    return false;
}

// COM2 before COM10: by prefix, then by number.
bool PortOrder(const std::string& a, const std::string& b) {
    if (a.compare(0, 3, b, 0, 3) != 0) return a.compare(0, 3, b, 0, 3) < 0;
    return std::stoul(a.substr(3)) < std::stoul(b.substr(3));
}

}  // namespace

std::vector<std::string> SystemDeviceTargets(const std::string& name) { return DosQuery(name.c_str()); }

std::vector<std::string> SystemPortNames() {
    std::vector<std::string> ports;
    for (const std::string& n : DosQuery(nullptr)) {
        std::string upper = DeviceNameKey(n);
        if (IsPortName(upper) && std::find(ports.begin(), ports.end(), upper) == ports.end()) ports.push_back(upper);
    }
    std::sort(ports.begin(), ports.end(), PortOrder);
    return ports;
}

}  // namespace qvplatform

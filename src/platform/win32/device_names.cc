// DOS device names through the system's own table (QueryDosDeviceA); the
// map file of QVLNK_DEVICE_MAP comes first, as on POSIX, so that tests can
// point a name at a device of their choosing.
#include "platform/device_names.h"
#include "platform/device_map.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/settings.h"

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
            return out;
        }
        for (DWORD i = 0; i < n && buf[i];) {
            std::string item(&buf[i]);
            i += static_cast<DWORD>(item.size()) + 1;
            out.push_back(item);
        }
        return out;
    }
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

std::vector<std::string> QueryDeviceTargets(const std::string& rawName) {
    std::string name = DeviceNameKey(rawName);
    std::vector<std::string> out;
    for (const DeviceMapLine& m : ReadDeviceMap())
        if (m.name == name) out.push_back(m.target);
    if (!out.empty() || GetSettingBool("QVLNK_DEVICE_MAP_ONLY") || name.empty()) return out;
    return DosQuery(name.c_str());
}

std::vector<std::string> ListDeviceNames() {
    std::vector<std::string> out;
    for (const DeviceMapLine& m : ReadDeviceMap())
        if (std::find(out.begin(), out.end(), m.name) == out.end()) out.push_back(m.name);
    if (GetSettingBool("QVLNK_DEVICE_MAP_ONLY")) return out;
    std::vector<std::string> ports;
    for (const std::string& n : DosQuery(nullptr)) {
        std::string upper = DeviceNameKey(n);
        if (IsPortName(upper) && std::find(out.begin(), out.end(), upper) == out.end() &&
            std::find(ports.begin(), ports.end(), upper) == ports.end())
            ports.push_back(upper);
    }
    std::sort(ports.begin(), ports.end(), PortOrder);
    out.insert(out.end(), ports.begin(), ports.end());
    return out;
}

}  // namespace qvplatform

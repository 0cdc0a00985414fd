// The settings come from the process environment for now, as on POSIX; the
// registry locations of the middleware are read by their own services.
#include "platform/settings.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace qvplatform {

std::string GetSetting(const char* name, const std::string& fallback) {
    if (!name) return fallback;
    // GetEnvironmentVariableA sees changes made with SetEnvironmentVariableA,
    // which getenv's copy of the environment does not.
    DWORD n = ::GetEnvironmentVariableA(name, nullptr, 0);
    if (n == 0) return fallback;
    std::vector<char> buf(n);
    DWORD got = ::GetEnvironmentVariableA(name, buf.data(), n);
    if (got == 0 || got >= n) return fallback;
    return std::string(buf.data(), got);
}

long GetSettingInt(const char* name, long fallback) {
    std::string v = GetSetting(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 0);
    return (end && *end == 0) ? n : fallback;
}

bool GetSettingBool(const char* name, bool fallback) {
    std::string v = GetSetting(name);
    if (v.empty()) return fallback;
    for (const char* yes : {"1", "yes", "true", "on"})
        if (::lstrcmpiA(v.c_str(), yes) == 0) return true;
    return false;
}

}  // namespace qvplatform

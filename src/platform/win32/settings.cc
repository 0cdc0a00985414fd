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

}  // namespace qvplatform

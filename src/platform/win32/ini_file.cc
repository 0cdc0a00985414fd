#include "platform/ini_file.h"

#include <windows.h>
// winbase.h maps this name to its A/W variants; ours is not the system's.
#undef GetProfileString

#include <vector>

namespace qvplatform {
namespace {
// Longer values are cut anyway; this bounds the buffer a caller's size asks for.
constexpr size_t kMaxValueChars = 65535;
}  // namespace

std::string GetProfileString(const char* szSection, const char* szKey, const char* szDefault, size_t nMaxChars,
                             const char* szPath) {
    std::string fallback = szDefault ? std::string(szDefault).substr(0, nMaxChars) : std::string();
    // Null section or key would make the call list names instead of reading a value.
    if (!szSection || !szKey || !szPath || nMaxChars == 0) return fallback;
    size_t cap = nMaxChars > kMaxValueChars ? kMaxValueChars : nMaxChars;
    std::vector<char> buf(cap + 1);
    DWORD n = ::GetPrivateProfileStringA(szSection, szKey, fallback.c_str(), buf.data(),
                                         static_cast<DWORD>(buf.size()), szPath);
    return std::string(buf.data(), n);
}

}  // namespace qvplatform

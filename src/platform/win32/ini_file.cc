#include "platform/ini_file.h"

#include <windows.h>
// winbase.h maps this name to its A/W variants; ours is not the system's.
#undef GetProfileString

#include <vector>

#include "platform/last_error.h"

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
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetPrivateProfileStringA(szSection, szKey, fallback.c_str(), buf.data(),
                                         static_cast<DWORD>(buf.size()), szPath);
    std::string value(buf.data(), n);
    // The call answers the default for a missing file as for a missing key;
    // only its error tells them apart, and some systems report "not found"
    // for a missing key too, so that one counts where the file is missing.
    const DWORD error = ::GetLastError();
    if (value == fallback && error != ERROR_SUCCESS &&
        (error != ERROR_FILE_NOT_FOUND || ::GetFileAttributesA(szPath) == INVALID_FILE_ATTRIBUTES))
        SetPlatformError("GetPrivateProfileStringA", szPath, static_cast<int32_t>(error));
    return value;
}

}  // namespace qvplatform

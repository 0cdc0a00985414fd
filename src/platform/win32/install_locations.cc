// The folders come from the registry as the system and the middleware's
// installer record them. A setting of the same name as on POSIX, when set,
// wins over the registry: that is how tests under Wine point the transports
// at stub libraries without writing to HKEY_LOCAL_MACHINE.
//
// A 32-bit build on 64-bit Windows reads the 32-bit view of both keys (the
// system redirects them), so it finds the 32-bit middleware it can load.
#include "platform/install_locations.h"

#include <windows.h>

#include <vector>

#include "platform/last_error.h"
#include "platform/settings.h"

namespace qvplatform {
namespace {

constexpr const wchar_t kCurrentVersionKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const wchar_t kProgramFilesValue[] = L"ProgramFilesDir";
constexpr DWORD kProgramFilesMaxBytes = 260;
constexpr const char kDefaultProgramFilesDir[] = "C:\\Program Files";

constexpr const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t kInstallLocationValue[] = L"InstallLocation";
constexpr DWORD kInstallLocationMaxBytes = 520;
constexpr const char kDefaultOrvelInstallLocation[] = "C:\\Program Files\\VANTO";
// The longest name the registry allows for one key.
constexpr size_t kMaxKeyNameUnits = 255;

// UTF-16 to the system code page, the form Library::Load widens back. A
// character the code page lacks would name another file, so such a text
// counts as unreadable (no best-fit substitutes either).
bool Narrow(const wchar_t* s, int units, std::string* out, const std::string& what) {
    const bool utf8 = ::GetACP() == CP_UTF8;
    // CP_UTF8 takes neither the best-fit flag nor the used-default
    // question; there a lone surrogate is what cannot be converted.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* askLossy = utf8 ? nullptr : &lossy;
    int n = ::WideCharToMultiByte(CP_ACP, flags, s, units, nullptr, 0, nullptr, askLossy);
    if (n > 0 && !lossy) {
        std::string text(static_cast<size_t>(n), '\0');
        if (::WideCharToMultiByte(CP_ACP, flags, s, units, text.data(), n, nullptr, askLossy) == n && !lossy) {
            *out = std::move(text);
            return true;
        }
    }
    if (lossy) SetPlatformErrorText("WideCharToMultiByte", what, "not representable in the system code page");
    else SetPlatformError("WideCharToMultiByte", what);
    return false;
}

// The key and value as a failure report names them (lossy is good enough).
std::string KeyText(const std::wstring& subkey, const wchar_t* value) {
    std::wstring w = L"HKEY_LOCAL_MACHINE\\" + subkey + L"\\" + value;
    int n = ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::wstring Widen(const std::string& s) {
    int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> buf(static_cast<size_t>(n));
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.c_str(), -1, buf.data(), n);
    return std::wstring(buf.data());
}

// The REG_SZ value `value` of HKEY_LOCAL_MACHINE\`subkey`, read into at most
// `maxBytes`. Absent, another type, longer than that, empty or not
// representable: false. The stored text need not end in a terminator, so
// the buffer has one unit more than is offered to the registry and the
// length is bounded by what it reports.
bool ReadMachineText(const std::wstring& subkey, const wchar_t* value, DWORD maxBytes, std::string* out) {
    HKEY key = nullptr;
    LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        SetPlatformError("RegOpenKeyExW", KeyText(subkey, value), rc);
        return false;
    }
    std::vector<wchar_t> buf(maxBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = REG_NONE;
    DWORD size = maxBytes;
    rc = ::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    ::RegCloseKey(key);
    // ERROR_MORE_DATA: longer than the value may be; a cut path is no path.
    if (rc != ERROR_SUCCESS) {
        SetPlatformError("RegQueryValueExW", KeyText(subkey, value), rc);
        return false;
    }
    if (type != REG_SZ) {
        SetPlatformErrorText("RegQueryValueExW", KeyText(subkey, value), "not a text value");
        return false;
    }
    size_t units = (size < maxBytes ? size : maxBytes) / sizeof(wchar_t);
    size_t len = 0;
    while (len < units && buf[len] != L'\0') ++len;
    // Installers often record the folder with a trailing separator; the
    // callers add their own.
    while (len > 0 && (buf[len - 1] == L'\\' || buf[len - 1] == L'/')) --len;
    if (len == 0) {
        SetPlatformErrorText("RegQueryValueExW", KeyText(subkey, value), "an empty folder name");
        return false;
    }
    return Narrow(buf.data(), static_cast<int>(len), out, KeyText(subkey, value));
}

// The installer's entry name: the setting, else the default. Only a single
// key name below Uninstall is taken; anything else falls back.
std::wstring OrvelProductKey() {
    std::wstring key = Widen(GetSetting(kSettingOrvelProductKey, kDefaultOrvelProductKey));
    if (key.empty() || key.size() > kMaxKeyNameUnits || key.find(L'\\') != std::wstring::npos)
        key = Widen(kDefaultOrvelProductKey);
    return key;
}

}  // namespace

std::string ProgramFilesFolder() {
    std::string folder = GetSetting(kSettingProgramFilesDir);
    if (!folder.empty()) return folder;
    if (ReadMachineText(kCurrentVersionKey, kProgramFilesValue, kProgramFilesMaxBytes, &folder)) return folder;
    return kDefaultProgramFilesDir;
}

std::string OrvelInstallFolder() {
    std::string folder = GetSetting(kSettingOrvelInstallLocation);
    if (!folder.empty()) return folder;
    std::wstring subkey = std::wstring(kUninstallKey) + OrvelProductKey();
    if (ReadMachineText(subkey, kInstallLocationValue, kInstallLocationMaxBytes, &folder)) return folder;
    return kDefaultOrvelInstallLocation;
}

}  // namespace qvplatform

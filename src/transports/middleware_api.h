// The entry points of the maker's two middleware kinds as this library calls
// them: the port-handler library (TQVPH, TQVPH2) and the line relay
// service's interface and port-configuration libraries (TQVLRS, TQVLRS2).
// The middleware is not ours; these are the signatures we rely on. Texts
// are UTF-16, handles 32-bit, results 0 on success. The stub middleware in
// sim/ includes this header so that its exports cannot drift from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/open_failure.h"
#include "platform/install_locations.h"
#include "platform/library.h"

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#  define QV_MIDDLEWARE_CALL __stdcall
#else
#  define QV_MIDDLEWARE_CALL
#endif

namespace qvmw {

using Handle = uint32_t;
using Result = uint32_t;

// Why the last Open of a middleware transport failed (comm/open_failure.h).
using OpenFailure = QV_OPEN_FAILURE;

// ---- port handler ----

// Receive callback: handle, event, data, byte count. Answers the
// transport's GetIsOpen().
using PhReceiveCallback = int32_t(QV_MIDDLEWARE_CALL*)(Handle, uint32_t, const void*, uint32_t);

using PhOpenFn = Result(QV_MIDDLEWARE_CALL*)(const char16_t* url, Handle* handle);
using PhCloseFn = Result(QV_MIDDLEWARE_CALL*)(Handle);
using PhLockFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t timeoutMs);
using PhUnlockFn = Result(QV_MIDDLEWARE_CALL*)(Handle);
using PhSendReceiveFn = Result(QV_MIDDLEWARE_CALL*)(Handle, const void* data, uint32_t len, uint32_t* sent,
                                                    uint32_t flags, uint32_t timeoutMs, void* reply,
                                                    uint32_t replySize, uint32_t* replyLen);
using PhIoctlFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                                              uint32_t outSize, uint32_t* outLen);
using PhRegisterCallbackFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t event, PhReceiveCallback,
                                                         uintptr_t context);
using PhUnRegisterCallbackFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t event, PhReceiveCallback);

constexpr const char* kPhOpen = "Open";
constexpr const char* kPhClose = "Close";
constexpr const char* kPhLock = "Lock";
constexpr const char* kPhUnlock = "Unlock";
constexpr const char* kPhSendReceive = "SendReceive";
constexpr const char* kPhIoctl = "Ioctl";
constexpr const char* kPhRegisterCallback = "RegisterCallback";
constexpr const char* kPhUnRegisterCallback = "UnRegisterCallback";

constexpr Result kPhTimeout = 0x80060003u;
constexpr uint32_t kPhReceiveEvent = 0x00060002u;
constexpr uint32_t kPhLockTimeoutMs = 2000;
constexpr uint32_t kPhReplyBufferSize = 256;

// Ioctl requests.
constexpr uint32_t kPhIoctlReceiveMode = 0x60050002u;   // input: a 4-byte 2
constexpr uint32_t kPhReceiveModeValue = 2;
constexpr uint32_t kPhIoctlProperty = 0x4007000Bu;      // input: property name
constexpr uint32_t kPhIoctlPortList = 0x40070002u;      // output: the names
constexpr uint32_t kPhIoctlReset = 0x60060004u;
constexpr uint32_t kPhIoctlQuery = 0x60060010u;          // "is the port there?"
constexpr uint32_t kPhRequestInputSize = 512;
constexpr uint32_t kPhOutputSize = 1024;

// ---- line relay service ----

// Receive callback: event, two values, byte count, data, one value.
using LrsReceiveCallback = uint32_t(QV_MIDDLEWARE_CALL*)(uint32_t event, uint32_t, uint32_t, uint32_t count,
                                                         const void* data, uintptr_t);

using LrsInitializeFn = Result(QV_MIDDLEWARE_CALL*)();
using LrsTerminateFn = Result(QV_MIDDLEWARE_CALL*)();
using LrsRegisterCallbackFn = Result(QV_MIDDLEWARE_CALL*)(uint32_t, Handle, LrsReceiveCallback, uintptr_t);
using LrsUnRegisterCallbackFn = Result(QV_MIDDLEWARE_CALL*)(uint32_t, Handle);
using LrsOpenFn = Result(QV_MIDDLEWARE_CALL*)(const char16_t* host, const char16_t* port, const char16_t* client,
                                              uint32_t mode, Handle* handle);
using LrsCloseFn = Result(QV_MIDDLEWARE_CALL*)(Handle);
using LrsLockFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t timeoutMs);
using LrsUnlockFn = Result(QV_MIDDLEWARE_CALL*)(Handle);
using LrsSendFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t, uint32_t, uint32_t timeoutMs, uint32_t len,
                                              const void* data, uint32_t* sent);
using LrsResumeSendingFn = Result(QV_MIDDLEWARE_CALL*)(Handle);
using LrsCancelOperationFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t what, uint32_t);
using LrsGetPropertyFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t id, uint64_t* value);
using LrsSetPropertyFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t id, uint32_t kind, uint32_t value,
                                                     uint32_t);
using LrsResetDeviceFn = Result(QV_MIDDLEWARE_CALL*)(Handle, uint32_t how);
// Loaded but never called: their signatures are not relied on.
using LrsUnusedFn = void (*)();

using LrsEnumPortNameFn = Result(QV_MIDDLEWARE_CALL*)(const char16_t* host, uint32_t* count, char16_t* names);
using LrsGetPortConfigNumberFn = Result(QV_MIDDLEWARE_CALL*)(const char16_t* host, const char16_t* port,
                                                             uint32_t item, uint32_t* number);
using LrsGetPortConfigStringFn = Result(QV_MIDDLEWARE_CALL*)(const char16_t* host, const char16_t* port,
                                                             uint32_t item, uint32_t* size, char16_t* text);

// The eighteen interface entry points, in the order they are looked up.
constexpr const char* kLrsEntryNames[18] = {
    "LRS_Initialize",   "LRS_Terminate",       "LRS_RegisterCallback", "LRS_UnRegisterCallback",
    "LRS_Open",         "LRS_Close",           "LRS_Lock",             "LRS_Unlock",
    "LRS_Send",         "LRS_ExtendFunction",  "LRS_GetProperty",      "LRS_SetProperty",
    "LRS_GetCapability", "LRS_CancelOperation", "LRS_ResumeSending",    "LRS_ResetDevice",
    "LRS_Notify",       "LRS_GetLRSVersion"};
constexpr const char* kLrsEnumPortName = "LRS_EnumPortName";
constexpr const char* kLrsGetPortConfigNumber = "LRS_GetPortConfigNumber";
constexpr const char* kLrsGetPortConfigString = "LRS_GetPortConfigString";

constexpr uint32_t kLrsReceiveEvent = 0x10000000u;
constexpr uint32_t kLrsOpenMode = 1;
constexpr uint32_t kLrsLockTimeoutMs = 1000;
constexpr uint32_t kLrsSendTimeoutMs = 10000;
constexpr uint32_t kLrsCancelSend = 3;
constexpr uint32_t kLrsPropertyOnLine = 4;       // value 0 ready, 1 not ready
constexpr uint32_t kLrsPropertyFlow = 3;
constexpr uint32_t kLrsPropertyFlowKind = 1;
constexpr uint32_t kLrsResetHow = 3;
constexpr uint32_t kLrsItemType = 0;             // 1 COM, 2 LPT, 3 USB, 4 NET
constexpr uint32_t kLrsItemText1 = 1;
constexpr uint32_t kLrsItemHidden = 2;           // non-zero: not listed
constexpr uint32_t kLrsItemText4 = 4;
constexpr uint32_t kLrsNameBufferUnits = 1024;
constexpr uint32_t kLrsStringSize = 1024;
constexpr int32_t kLrsServicePort = 2291;

// ---- where the libraries are found ----
// The folders come from platform/install_locations.h; these are the files
// under them, each starting with the system's separator.
constexpr const char* kSettingPhLibrary = "QVLNK_PH_LIBRARY";   // loaded by name first
constexpr const char* kSettingProgramFilesDir = qvplatform::kSettingProgramFilesDir;
constexpr const char* kSettingOrvelInstallLocation = qvplatform::kSettingOrvelInstallLocation;
// The port handler by name, then under the two install folders.
inline std::string PhLibraryByName() { return qvplatform::LibraryFileName("VantoPH"); }
inline std::string PhUnderProgramFiles() { return qvplatform::LibraryPathUnder({"VANTO", "Orvel"}, "Orvel"); }
inline std::string PhUnderInstallLocation() { return qvplatform::LibraryPathUnder({"Orvel"}, "Orvel"); }
// The relay service's interface and port-configuration libraries.
inline std::string LrsInterfaceUnderProgramFiles() {
    return qvplatform::LibraryPathUnder({"VANTO", "LineRelayService"}, "LRSIF");
}
inline std::string LrsPortConfigUnderProgramFiles() {
    return qvplatform::LibraryPathUnder({"VANTO", "LineRelayService"}, "PortConfig");
}
inline std::string LrsInterfaceUnderInstallLocation() { return qvplatform::LibraryPathUnder({"Orvel"}, "LRSIF"); }
inline std::string LrsPortConfigUnderInstallLocation() { return qvplatform::LibraryPathUnder({"Orvel"}, "PortConfig"); }

// ---- UTF-16 text ----

// Length of a zero-terminated UTF-16 text within `maxUnits`.
inline size_t Utf16Length(const char16_t* s, size_t maxUnits = static_cast<size_t>(-1)) {
    size_t n = 0;
    if (!s) return 0;
    while (n < maxUnits && s[n] != 0) ++n;
    return n;
}

// UTF-8 to UTF-16 (characters above U+FFFF become surrogate pairs; a bad
// sequence gives U+FFFD).
inline std::u16string ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            ++i;
        } else {
            cp = len == 1 ? c : (c & (0x7F >> len));
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += len;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// UTF-16 to UTF-8; stops at a terminator or after `maxUnits` units.
inline std::string FromUtf16(const char16_t* s, size_t maxUnits = static_cast<size_t>(-1)) {
    std::string out;
    size_t n = Utf16Length(s, maxUnits);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace qvmw

/*
 * Connects the platform's error record to Win32 error codes: it captures GetLastError, turns codes
 * into text and sorts them into missing or forbidden.
 */
#include "platform/last_error.h"

#include <windows.h>

#include "platform/win32/win_error.h"

namespace qvplatform {

void SetPlatformError(const char* call, const std::string& object) {
    // Read the code before anything else, since recording it may make system calls that change it.
    // It is put back afterwards because callers such as MakeFolder and ListFolder test
    // GetLastError next.
    const DWORD saved = ::GetLastError();
    SetPlatformError(call, object, static_cast<int32_t>(saved));
    ::SetLastError(saved);
}

void SetPlatformErrorMissing(const char* call, const std::string& object) {
    SetPlatformError(call, object, static_cast<int32_t>(ERROR_FILE_NOT_FOUND));
}

std::string PlatformErrorText(int32_t code) { return Win32ErrorText(static_cast<uint32_t>(code)); }

bool PlatformErrorIsMissing(const PlatformError& e) {
    return e.code == ERROR_FILE_NOT_FOUND || e.code == ERROR_PATH_NOT_FOUND || e.code == ERROR_DEV_NOT_EXIST;
}

bool PlatformErrorIsForbidden(const PlatformError& e) { return e.code == ERROR_ACCESS_DENIED; }

// Windows refuses a port that another program holds; no setting of the user
// changes that.
std::string DeviceAccessHint(DeviceAccess) { return ""; }

}  // namespace qvplatform

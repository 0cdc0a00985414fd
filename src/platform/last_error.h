// PlatformError: the reason of the last failing system call of this thread.
// Every service in posix/ and win32/ sets it at the call that failed (the
// OS's code and text, the call's name and the object it worked on) and
// leaves it alone on success unless its contract says otherwise, so a
// caller that got a failure result reads the reason right after.
#pragma once
#include <cstdint>
#include <string>

namespace qvplatform {

struct PlatformError {
    int32_t code = 0;      // errno, GetLastError or WSAGetLastError; 0 for a refusal of our own
    std::string call;      // the system call or step that failed ("open", "connect")
    std::string object;    // what it worked on ("/dev/ttyUSB0", "127.0.0.1:9100"); may be empty
    std::string text;      // the OS's text for code, or the refusal's own text
};

// Records the failure of `call` on `object` with the thread's current OS
// error (errno on POSIX, GetLastError on Windows). Keeps that error intact.
void SetPlatformError(const char* call, const std::string& object);
// The same with an explicit OS code (a Winsock code, a code a call returned).
void SetPlatformError(const char* call, const std::string& object, int32_t code);
// A refusal that is not the OS's (bad input, a guard): code 0 and our text.
void SetPlatformErrorText(const char* call, const std::string& object, const std::string& text);
// The object is not there (ENOENT, ERROR_FILE_NOT_FOUND): a name that maps
// to no device, for code that never asked the OS.
void SetPlatformErrorMissing(const char* call, const std::string& object);
const PlatformError& LastPlatformError();
void ClearPlatformError();
// Puts back a record taken earlier: a caller whose fallback query failed
// too keeps the reason of its first attempt.
void RestorePlatformError(const PlatformError& e);
// "open /dev/ttyUSB0: Permission denied"; "" when e holds no failure.
std::string DescribePlatformError(const PlatformError& e);
// The OS's text for one of its error codes (no line end).
std::string PlatformErrorText(int32_t code);
// True when e says the object is missing or forbidden (ENOENT, EACCES,
// EPERM and their Windows kin): waiting and trying again cannot help,
// unless the object is expected to appear.
bool PlatformErrorIsMissing(const PlatformError& e);
bool PlatformErrorIsForbidden(const PlatformError& e);

// Local devices whose access the system grants per user.
enum class DeviceAccess { kSerial, kParallel, kUsbPrinter };
// What gives a user a device of that kind the system refused ("add the
// user to group dialout, or install the udev rules 60-qvlnk.rules"); ""
// where the system has no such remedy to name.
std::string DeviceAccessHint(DeviceAccess device);

}  // namespace qvplatform

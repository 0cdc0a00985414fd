/*
 * Turns system error codes into text, records Winsock failures in the platform's error store and
 * starts Winsock on first use.
 */
#include "platform/win32/win_error.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/last_error.h"

namespace qvplatform {

std::string Win32ErrorText(uint32_t code) {
    char* msg = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<char*>(&msg), 0, nullptr);
    // Copied before LocalFree, because msg points to a buffer the system allocated for this call.
    std::string text = n && msg ? std::string(msg, n) : "error " + std::to_string(code);
    if (msg) ::LocalFree(msg);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

void SetWinsockError(const char* call, const std::string& object) {
    SetPlatformError(call, object, static_cast<int32_t>(::WSAGetLastError()));
}

bool WinsockReady() {
    // Never cleaned up: sockets may be closed by static destructors.
    static const bool ready = [] {
        WSADATA data{};
        if (::WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
        // WSAStartup can succeed with a version other than the one asked for; that start is
        // undone, and the refusal is remembered for the rest of the process.
        if (data.wVersion != MAKEWORD(1, 1)) {
            ::WSACleanup();
            return false;
        }
        return true;
    }();
    return ready;
}

}  // namespace qvplatform

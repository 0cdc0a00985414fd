// Texts for Win32 and Winsock error codes, for the services' error reports.
#pragma once
#include <cstdint>
#include <string>

namespace qvplatform {

// The system's message for error `code` (no trailing line break), or
// "error N" when the system has none.
std::string Win32ErrorText(uint32_t code);
// Records the failure of socket call `call` on `object` with Winsock's
// code (WSAGetLastError).
void SetWinsockError(const char* call, const std::string& object = "");
// Starts Winsock once per process, asking for (and requiring) version 1.1.
// False when the system refuses; then every socket call fails.
bool WinsockReady();

}  // namespace qvplatform

// Texts for Win32 and Winsock error codes, for the services' error reports.
#pragma once
#include <cstdint>
#include <string>

namespace qvplatform {

// The system's message for error `code` (no trailing line break), or
// "error N" when the system has none.
std::string Win32ErrorText(uint32_t code);
// Starts Winsock once per process, asking for (and requiring) version 1.1.
// False when the system refuses; then every socket call fails.
bool WinsockReady();

}  // namespace qvplatform

// NetAddress: IPv4 text and the loopback guard, shared by TcpSocket and
// UdpSocket.
#pragma once
#include <cstdint>
#include <string>

namespace qvplatform {

// Dotted decimal text to an address in host order (127.0.0.1 -> 0x7F000001).
// False for anything but four numbers 0..255 separated by dots.
bool ParseIPv4(const char* text, uint32_t* out);
// The address as dotted decimal text.
std::string FormatIPv4(uint32_t addr);
// "host:port" for failure reasons (a null host as "").
std::string FormatEndpoint(const char* host, uint16_t port);
std::string FormatEndpoint(uint32_t addr, uint16_t port);
// The destination check every send and connect passes: with
// QVLNK_LOOPBACK_ONLY=1 only 127.0.0.0/8 is allowed. False with *error
// naming the address when refused (also for unreadable text).
bool DestinationAllowed(const char* text, uint32_t* out, std::string* error);
// The same check for the socket call `call` (connect, sendto) to
// text:port: false with the refusal in LastPlatformError.
bool CheckDestination(const char* call, const char* text, uint16_t port, uint32_t* out);

}  // namespace qvplatform

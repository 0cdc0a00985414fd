// No system calls: the same on every system.
#include "platform/net_address.h"

#include <cstdio>

#include "platform/last_error.h"
#include "platform/settings.h"
#include "platform/udp_socket.h"

namespace qvplatform {
namespace {
constexpr uint32_t kLoopbackNet = 0x7F000000u;
constexpr uint32_t kLoopbackMask = 0xFF000000u;
}  // namespace

bool ParseIPv4(const char* text, uint32_t* out) {
    if (!text) return false;
    uint32_t addr = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') return false;
            ++p;
        }
        // Each number must start with a digit, so "1..2.3" and an empty text fail here.
        if (*p < '0' || *p > '9') return false;
        uint32_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint32_t>(*p - '0');
            // Checked after each digit, so v never grows past 2559 and cannot overflow. Three
            // digits is the limit even with leading zeros: "010" is read as decimal 10, "0010" is
            // refused.
            if (++digits > 3 || v > 255) return false;
            ++p;
        }
        addr = (addr << 8) | v;
    }
    // Trailing text such as a port or a blank is refused, and *out is written only after this.
    if (*p != 0) return false;
    if (out) *out = addr;
    return true;
}

std::string FormatIPv4(uint32_t addr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (addr >> 24) & 0xFF, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF,
                  addr & 0xFF);
    return buf;
}

std::string FormatEndpoint(const char* host, uint16_t port) {
    return std::string(host ? host : "") + ":" + std::to_string(port);
}

std::string FormatEndpoint(uint32_t addr, uint16_t port) { return FormatEndpoint(FormatIPv4(addr).c_str(), port); }

bool DestinationAllowed(const char* text, uint32_t* out, std::string* error) {
    uint32_t addr = 0;
    if (!ParseIPv4(text, &addr)) {
        if (error) *error = std::string("not an IPv4 address: \"") + (text ? text : "") + "\"";
        return false;
    }
    if (GetSettingBool("QVLNK_LOOPBACK_ONLY") && (addr & kLoopbackMask) != kLoopbackNet) {
        if (error)
            *error = "destination " + FormatIPv4(addr) +
                     " refused: QVLNK_LOOPBACK_ONLY=1 allows only 127.0.0.0/8";
        return false;
    }
    if (out) *out = addr;
    return true;
}

const char* BroadcastAddressDefault() { return "255.255.255.255"; }

std::string BroadcastAddress() { return GetSetting("QVLNK_BROADCAST_ADDRESS", BroadcastAddressDefault()); }

uint16_t BroadcastPort(uint16_t statusPort) {
    long p = GetSettingInt("QVLNK_BROADCAST_PORT", statusPort);
    // Tested as a long before narrowing, because 65616 would otherwise wrap to port 80; zero,
    // negative and too large values fall back to statusPort.
    return (p > 0 && p < 65536) ? static_cast<uint16_t>(p) : statusPort;
}

bool CheckDestination(const char* call, const char* text, uint16_t port, uint32_t* out) {
    std::string error;
    if (DestinationAllowed(text, out, &error)) return true;
    SetPlatformErrorText(call, FormatEndpoint(text, port), error);
    return false;
}

}  // namespace qvplatform

/*
 * Parses and prints ranges of loopback IPv4 addresses, held as host-order numbers so that they
 * compare and count like integers. ParseOne checks each address that comes in as text against the
 * loopback limits. Parse and Consecutive fill a local range and write *out only on success, so a
 * failed call leaves the caller's range as it was.
 */
#include "address_range.h"

#include <arpa/inet.h>

namespace qvsim {
namespace {

bool ParseOne(const std::string& text, uint32_t* out, std::string* error) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        if (error) *error = "not an IPv4 address: \"" + text + "\"";
        return false;
    }
    const uint32_t v = ntohl(a.s_addr);
    if (v < AddressRange::kLowest || v > AddressRange::kHighest) {
        if (error)
            *error = "not a loopback address (127.0.0.1 to 127.255.255.254): \"" + text +
                     "\"; simulated printers answer on loopback only";
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

bool AddressRange::Parse(const std::string& text, AddressRange* out, std::string* error) {
    if (text == "*") {
        *out = AddressRange();
        return true;
    }
    const size_t dash = text.find('-');
    AddressRange r;
    // Without a dash, find gives npos, and substr(0, npos) is the whole text.
    if (!ParseOne(text.substr(0, dash), &r.m_first, error)) return false;
    r.m_last = r.m_first;
    if (dash != std::string::npos) {
        if (!ParseOne(text.substr(dash + 1), &r.m_last, error)) return false;
        if (r.m_last < r.m_first) {
            if (error) *error = "address range ends before it begins: \"" + text + "\"";
            return false;
        }
    }
    *out = r;
    return true;
}

bool AddressRange::Consecutive(const std::string& first, uint32_t n, AddressRange* out, std::string* error) {
    AddressRange r;
    if (!ParseOne(first, &r.m_first, error)) return false;
    if (n == 0 || uint64_t{r.m_first} + n - 1 > kHighest) {
        if (error)
            *error = std::to_string(n) + " addresses from " + first + " do not fit in 127.0.0.1 to 127.255.255.254";
        return false;
    }
    r.m_last = r.m_first + n - 1;
    *out = r;
    return true;
}

std::string AddressRange::Text(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string AddressRange::ToString() const {
    return m_first == m_last ? Text(m_first) : Text(m_first) + "-" + Text(m_last);
}

}  // namespace qvsim

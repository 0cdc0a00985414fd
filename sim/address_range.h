// AddressRange: the loopback addresses a fleet of simulated printers (or
// one line of its profile) covers: one address "127.80.0.7", a range
// "127.80.0.1-127.80.3.232" (both ends included) or "*" (every address).
// Only 127.0.0.0/8 is taken, without its network and broadcast addresses:
// a simulated printer never answers on a real network.
#pragma once
#include <cstdint>
#include <string>

namespace qvsim {

class AddressRange {
public:
    // False (and *error naming the text and what is wrong with it) for a
    // text that is no address or range, or one outside the loopback block.
    static bool Parse(const std::string& text, AddressRange* out, std::string* error);
    // The n addresses from `first` on. False when they leave the block.
    static bool Consecutive(const std::string& first, uint32_t n, AddressRange* out, std::string* error);
    // Dotted text of a host-order address.
    static std::string Text(uint32_t address);

    bool Contains(uint32_t address) const { return address >= m_first && address <= m_last; }
    uint32_t First() const { return m_first; }
    uint32_t Last() const { return m_last; }
    uint64_t Size() const { return uint64_t{m_last} - m_first + 1; }
    // "FIRST-LAST", or the one address.
    std::string ToString() const;

    static constexpr uint32_t kLowest = 0x7F000001u;    // 127.0.0.1
    static constexpr uint32_t kHighest = 0x7FFFFFFEu;   // 127.255.255.254

private:
    uint32_t m_first = kLowest;
    uint32_t m_last = kHighest;
};

}  // namespace qvsim

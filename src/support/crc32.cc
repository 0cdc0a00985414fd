#include "support/crc32.h"

#include <array>

namespace qvsupport {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : (r << 1);
        t[i] = r;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32Update(uint32_t reg, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) reg = (reg << 8) ^ kTable[((reg >> 24) ^ b[i]) & 0xFF];
    return reg;
}

uint32_t Crc32(const void* p, size_t n) { return ~Crc32Update(kCrc32Init, p, n); }

}  // namespace qvsupport

#include "support/crc32.h"

#include <array>

namespace qvsupport {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;
constexpr int kSlices = 8;

// Table k gives the register change of one byte followed by k zero bytes;
// table 0 is the classic 256-entry table, the others let the loop take
// eight bytes per step with the same result.
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : (r << 1);
        t[0][i] = r;
    }
    for (int k = 1; k < kSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint32_t Crc32Update(uint32_t reg, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    const auto& t = kTables;
    for (; n >= 8; n -= 8, b += 8) {
        uint32_t hi = reg ^ ((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
        uint32_t lo = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
        reg = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
              t[3][lo >> 24] ^ t[2][(lo >> 16) & 0xFF] ^ t[1][(lo >> 8) & 0xFF] ^ t[0][lo & 0xFF];
    }
    for (; n > 0; --n, ++b) reg = (reg << 8) ^ t[0][((reg >> 24) ^ *b) & 0xFF];
    return reg;
}

uint32_t Crc32(const void* p, size_t n) { return ~Crc32Update(kCrc32Init, p, n); }

}  // namespace qvsupport

// CRC-32/BZIP2: polynomial 0x04C11DB7, most significant bit first, initial
// value 0xFFFFFFFF, final complement, no reflection. "123456789" gives
// 0xFC891918; no data gives 0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qvsupport {

// The CRC of n bytes at p.
uint32_t Crc32(const void* p, size_t n);
// Continues a running register (start with kCrc32Init, finish with ~reg).
uint32_t Crc32Update(uint32_t reg, const void* p, size_t n);
constexpr uint32_t kCrc32Init = 0xFFFFFFFFu;

}  // namespace qvsupport

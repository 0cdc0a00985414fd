// The scrambling of mox files: a running 8-bit sum of a key text is
// subtracted from each byte. The key is a prefix (setting
// QVLNK_SCRAMBLE_PREFIX, default "QVMOX") followed by the lower-cased file
// name with its final x turned into t, so it ends with the name of the
// matching mot file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvfiles {

constexpr const char* kDefaultScramblePrefix = "QVMOX";

// The prefix in use: QVLNK_SCRAMBLE_PREFIX when set, else the default.
std::string ScramblePrefix();
// The key for a file of this (already lower-cased) name.
std::string ScrambleKey(const std::string& prefix, const std::string& lowerName);
// Undoes the scrambling in place. An empty key leaves the bytes unchanged.
void Descramble(uint8_t* p, size_t n, const std::string& key);
// The inverse of Descramble, for making mox files.
void Scramble(uint8_t* p, size_t n, const std::string& key);

}  // namespace qvfiles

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
// Where a descrambling that runs over the bytes piece by piece stands.
struct ScrambleState {
    uint8_t s = 0;
    size_t k = 0;
};
// Descramble for the next n bytes of a text handed over in pieces.
void DescrambleRun(uint8_t* p, size_t n, const std::string& key, ScrambleState* state);
// The inverse of Descramble, for making mox files.
void Scramble(uint8_t* p, size_t n, const std::string& key);

}  // namespace qvfiles

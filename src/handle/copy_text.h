// CopyText: a text into a fixed-size field of a record the C interface
// hands out, cut to fit and always ended with a 00.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

inline void CopyText(char* dst, size_t size, const std::string& src) {
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

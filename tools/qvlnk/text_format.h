// Small text forms shared by the commands' output.
#pragma once
#include <cstdint>
#include <string>

namespace qvcli {

std::string Format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// 512 B, 12.0 KiB, 3.4 MiB
std::string FormatBytes(double bytes);
// 00:12, 03:04, 1:02:03
std::string FormatDuration(double seconds);
// A bar of width characters, '#' for the done part of total, '.' for the
// rest ("#####..........."); all dots when total is 0.
std::string Bar(uint64_t done, uint64_t total, int width);
// 4A as "4A" (two hex digits).
std::string Hex2(int32_t value);
// The writer's message on one line ("\n\t" continuations joined by a blank).
std::string OneLine(const std::string& text);
// The last part of a path.
std::string BaseName(const std::string& path);

}  // namespace qvcli

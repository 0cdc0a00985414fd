/*
 * Turns numbers, paths and messages into the short strings the commands print. Format does the
 * printf work, and the size, duration and hex forms are built on it. The functions keep no state
 * between calls.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qvcli {

// Formats twice: once to learn the length, once into a buffer of that length plus the closing
// zero. The first pass uses up its va_list, hence the copy. A formatting error gives an empty
// string.
std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

std::string FormatBytes(double bytes) {
    if (bytes < 1024) return Format("%.0f B", bytes);
    if (bytes < 1024.0 * 1024) return Format("%.1f KiB", bytes / 1024);
    if (bytes < 1024.0 * 1024 * 1024) return Format("%.1f MiB", bytes / (1024.0 * 1024));
    return Format("%.1f GiB", bytes / (1024.0 * 1024 * 1024));
}

std::string FormatDuration(double seconds) {
    if (seconds < 0) seconds = 0;
    // Rounds to the nearest second before splitting, so 59.6 gives "01:00" and not "00:60".
    long s = static_cast<long>(seconds + 0.5);
    if (s >= 3600) return Format("%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return Format("%02ld:%02ld", s / 60, s % 60);
}

std::string Bar(uint64_t done, uint64_t total, int width) {
    // Without this limit filled could exceed width, and the count of dots would go negative and
    // turn into a huge size.
    if (done > total) done = total;
    // Rounds down, so the bar is full just when done reaches total: 3 of 8 at width 10 gives three
    // '#' and seven dots.
    int filled = total ? static_cast<int>(done * static_cast<uint64_t>(width) / total) : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    return bar;
}

std::string Hex2(int32_t value) { return Format("%02X", static_cast<unsigned>(value) & 0xFFu); }

std::string BaseName(const std::string& path) {
    // Both slashes count as separators on each platform. A path ending in one gives an empty name.
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string OneLine(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A line break and the tabs or blanks after it become one blank: "a\n\tb" gives "a b". A
        // break at the very end leaves a trailing blank.
        if (text[i] == '\n') {
            while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace qvcli

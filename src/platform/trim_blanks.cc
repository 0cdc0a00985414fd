/*
 * Strips spaces, tabs, CR and LF from both ends of a text, and cuts a text at each '\n' to strip
 * every line the same way, which also removes the CR of a CRLF ending.
 */
#include "platform/trim_blanks.h"

namespace qvplatform {

std::string TrimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> TrimmedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(TrimBlanks(text.substr(at, end - at)));
        // Steps over the '\n': "a\n\nb" gives "a", "", "b", while a final '\n' adds no empty line.
        at = end + 1;
    }
    return lines;
}

}  // namespace qvplatform

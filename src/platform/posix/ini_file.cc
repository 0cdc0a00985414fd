/*
 * Looks up one key in one section of an INI file, reading the text anew on each call. Lines are
 * walked in order: a header switches the section on or off, and the first matching key inside it
 * ends the search. When no key matches, the default is returned, cut to nMaxChars bytes like a
 * found value.
 */
#include "platform/ini_file.h"

#include <strings.h>

#include "platform/file_access.h"
#include "platform/trim_blanks.h"

namespace qvplatform {
namespace {

// The profile-string call reads files of up to this size.
constexpr size_t kMaxIniBytes = 1u << 20;

std::string Cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

}  // namespace

std::string GetProfileString(const char* szSection, const char* szKey, const char* szDefault,
                             size_t nMaxChars, const char* szPath) {
    std::string fallback = Cut(szDefault ? szDefault : "", nMaxChars);
    if (!szSection || !szKey || !szPath) return fallback;
    std::string text;
    if (!ReadSmallFile(szPath, kMaxIniBytes, &text)) return fallback;
    bool inSection = false;
    for (const std::string& t : TrimmedLines(text)) {
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // In "[Port] x" the bracket is at 5, so 4 characters from 1 give "Port"; without a
            // closing bracket the rest of the line is the name.
            std::string name = TrimBlanks(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // A second section of the same name is not searched once the first ended.
            if (inSection) return fallback;
            inSection = strcasecmp(name.c_str(), szSection) == 0;
            continue;
        }
        if (!inSection) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (strcasecmp(TrimBlanks(t.substr(0, eq)).c_str(), szKey) != 0) continue;
        std::string value = TrimBlanks(t.substr(eq + 1));
        // The size check keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return Cut(value, nMaxChars);
    }
    return fallback;
}

}  // namespace qvplatform

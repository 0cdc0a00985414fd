// What the settings mean beyond their text: the same on every system.
#include "platform/settings.h"

#include <cctype>
#include <cstdlib>

namespace qvplatform {
namespace {

// Letters match whatever their case, but the lengths must agree as well: the final check needs
// both texts to end together, so "tru" and "true1" both differ from "true".
bool SameNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == 0;
}

}  // namespace

long GetSettingInt(const char* name, long fallback) {
    std::string v = GetSetting(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" gives 16, and "010" is octal and gives 8.
    // Trailing text such as "12ms" gives the fallback.
    long n = std::strtol(v.c_str(), &end, 0);
    return (end && *end == 0) ? n : fallback;
}

bool GetSettingBool(const char* name, bool fallback) {
    std::string v = GetSetting(name);
    if (v.empty()) return fallback;
    for (const char* yes : {"1", "yes", "true", "on"})
        if (SameNoCase(v, yes)) return true;
    // A value that is set but not in the list is false, even when the fallback is true.
    return false;
}

}  // namespace qvplatform

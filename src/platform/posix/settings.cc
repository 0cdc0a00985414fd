#include "platform/settings.h"

#include <cstdlib>
#include <strings.h>

namespace qvplatform {

std::string GetSetting(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return v;
}

long GetSettingInt(const char* name, long fallback) {
    std::string v = GetSetting(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 0);
    return (end && *end == 0) ? n : fallback;
}

bool GetSettingBool(const char* name, bool fallback) {
    std::string v = GetSetting(name);
    if (v.empty()) return fallback;
    for (const char* yes : {"1", "yes", "true", "on"})
        if (strcasecmp(v.c_str(), yes) == 0) return true;
    return false;
}

}  // namespace qvplatform

/*
 * Reads settings from environment variables; an empty variable counts as unset.
 */
#include "platform/settings.h"

#include <cstdlib>

namespace qvplatform {

std::string GetSetting(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return v;
}

}  // namespace qvplatform

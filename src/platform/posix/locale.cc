/*
 * Chooses Japanese when LC_ALL, or LANG if that is unset or empty, starts with "ja".
 */
#include "platform/locale.h"

#include <cstdlib>
#include <cstring>

namespace qvplatform {

uint16_t UserDefaultLangID() {
    const char* v = std::getenv("LC_ALL");
    if (!v || !*v) v = std::getenv("LANG");
    if (v && std::strncmp(v, "ja", 2) == 0) return kLangJapanese;
    return kLangEnglishUS;
}

}  // namespace qvplatform

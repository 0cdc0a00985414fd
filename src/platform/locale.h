// Locale: the user's default language identifier.
#pragma once
#include <cstdint>

namespace qvplatform {

constexpr uint16_t kLangJapanese = 0x0411;
constexpr uint16_t kLangEnglishUS = 0x0409;

// From LC_ALL, else LANG: a value starting "ja" gives kLangJapanese, any
// other (or none) kLangEnglishUS.
uint16_t UserDefaultLangID();

}  // namespace qvplatform

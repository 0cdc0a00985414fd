#include "platform/locale.h"

#include <windows.h>

namespace qvplatform {

// Japanese for a Japanese user language of any region, else US English:
// the two languages the messages exist in.
uint16_t UserDefaultLangID() {
    return PRIMARYLANGID(::GetUserDefaultLangID()) == LANG_JAPANESE ? kLangJapanese : kLangEnglishUS;
}

}  // namespace qvplatform

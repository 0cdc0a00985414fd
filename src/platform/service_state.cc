// The name check and the setting before the system's answer: the same on
// every system.
#include "platform/service_state.h"

#include <cctype>
#include <string>

#include "platform/last_error.h"
#include "platform/settings.h"
#include "platform/system_service_state.h"

namespace qvplatform {
namespace {

// Service names are fixed by the callers; refuse anything that is not a
// plain name so that nothing odd reaches the system.
bool IsPlainName(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '_' && *s != '-') return false;
    return true;
}

}  // namespace

int IsServiceRunning(const char* szName) {
    if (!IsPlainName(szName)) {
        SetPlatformErrorText("service", szName ? szName : "", "not a plain service name");
        return 0;
    }
    std::string setting = std::string("QVLNK_SERVICE_") + szName;
    std::string forced = GetSetting(setting.c_str());
    if (!forced.empty()) return GetSettingBool(setting.c_str()) ? 1 : 0;
    return SystemServiceRunning(szName);
}

}  // namespace qvplatform

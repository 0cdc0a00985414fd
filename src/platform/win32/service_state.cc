// The service control manager's answer, unless a setting overrides it.
#include "platform/service_state.h"

#include <windows.h>

#include <cctype>
#include <string>

#include "platform/settings.h"

namespace qvplatform {
namespace {

// Service names are fixed by the callers; refuse anything that is not a
// plain name.
bool IsPlainName(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '_' && *s != '-') return false;
    return true;
}

int AskServiceManager(const char* name) {
    SC_HANDLE scm = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return 0;
    int running = 0;
    if (SC_HANDLE svc = ::OpenServiceA(scm, name, SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS st{};
        if (::QueryServiceStatus(svc, &st) && st.dwCurrentState == SERVICE_RUNNING) running = 1;
        ::CloseServiceHandle(svc);
    }
    ::CloseServiceHandle(scm);
    return running;
}

}  // namespace

int IsServiceRunning(const char* szName) {
    if (!IsPlainName(szName)) return 0;
    std::string setting = std::string("QVLNK_SERVICE_") + szName;
    std::string forced = GetSetting(setting.c_str());
    if (!forced.empty()) return GetSettingBool(setting.c_str()) ? 1 : 0;
    return AskServiceManager(szName);
}

}  // namespace qvplatform

// The service control manager's answer.
#include "platform/system_service_state.h"

#include <windows.h>

#include "platform/last_error.h"

namespace qvplatform {

// Gives 1 only for a service in the running state: one still starting, paused or stopping gives 0.
// A failed call gives 0 too, but also records a platform error.
int SystemServiceRunning(const char* name) {
    SC_HANDLE scm = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) {
        SetPlatformError("OpenSCManagerA", "");
        return 0;
    }
    int running = 0;
    // Querying the state needs no more than this access right.
    if (SC_HANDLE svc = ::OpenServiceA(scm, name, SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS st{};
        if (!::QueryServiceStatus(svc, &st)) SetPlatformError("QueryServiceStatus", name);
        else if (st.dwCurrentState == SERVICE_RUNNING) running = 1;
        ::CloseServiceHandle(svc);
    } else {
        SetPlatformError("OpenServiceA", name);
    }
    ::CloseServiceHandle(scm);
    return running;
}

}  // namespace qvplatform

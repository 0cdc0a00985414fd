// The system's part of ServiceState (service_state.h): defined in posix/
// and win32/.
#pragma once

namespace qvplatform {

// 1 when the system says the service `name` (a plain name) runs, else 0;
// a failure to ask leaves its reason in LastPlatformError.
int SystemServiceRunning(const char* name);

}  // namespace qvplatform

// ServiceState: whether a system service of the maker's middleware runs.
#pragma once

namespace qvplatform {

// 1 when the service `szName` exists and is running, else 0 (also on any
// failure). The setting QVLNK_SERVICE_<name> (1/0) overrides the system's
// answer; without it the system is asked (the service control manager on
// Windows; on POSIX the systemd unit "<name>.service" when systemd runs, and
// the answer is 0 otherwise). A failure to ask leaves its reason in
// LastPlatformError.
int IsServiceRunning(const char* szName);

}  // namespace qvplatform

// The system's own part of DeviceNames (device_names.h), below the device
// map: defined in posix/ and win32/.
#pragma once
#include <string>
#include <vector>

namespace qvplatform {

// The system's targets of the upper-case name `name`. Empty, with the
// reason in LastPlatformError, when the system has no such device.
std::vector<std::string> SystemDeviceTargets(const std::string& name);
// The upper-case port names (COMn, LPTn) the system offers, in order.
std::vector<std::string> SystemPortNames();

}  // namespace qvplatform

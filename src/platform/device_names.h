// DeviceNames: DOS-style device names ("COM1", "LPT2", ...) to device paths.
#pragma once
#include <string>
#include <vector>

namespace qvplatform {

// The targets of `name`, first the lines of the map file named by
// QVLNK_DEVICE_MAP ("NAME=target", names compared without case), then the
// default for the name found in /dev (Windows: the system's own table).
// Empty, with the reason in LastPlatformError, when the name is unknown.
std::vector<std::string> QueryDeviceTargets(const std::string& name);
// Every device name the map and /dev offer (e.g. for port listings), in order.
std::vector<std::string> ListDeviceNames();

}  // namespace qvplatform

// The device map file ($QVLNK_DEVICE_MAP): lines "NAME=target" that point a
// DOS-style device name at a device of the caller's choosing; blank lines
// and lines starting with '#' are skipped. The same on every system; the
// system's own names come after it (device_names.h).
#pragma once
#include <string>
#include <vector>

namespace qvplatform {

struct DeviceMapLine {
    std::string name;     // upper case
    std::string target;
};

// The map's lines in file order; empty without the setting or the file.
std::vector<DeviceMapLine> ReadDeviceMap();
// The name as the map compares it (upper case).
std::string DeviceNameKey(std::string name);

}  // namespace qvplatform

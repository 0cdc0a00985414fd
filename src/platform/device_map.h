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

// The map's lines in file order into *out; none without the setting. False
// when the setting names a file that cannot be read (the reason is left in
// LastPlatformError).
bool ReadDeviceMap(std::vector<DeviceMapLine>* out);
// The name as the map compares it (upper case).
std::string DeviceNameKey(std::string name);

}  // namespace qvplatform

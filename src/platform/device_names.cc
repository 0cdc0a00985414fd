// The device map before the system's names: the same on every system.
#include "platform/device_names.h"

#include <algorithm>

#include "platform/device_map.h"
#include "platform/last_error.h"
#include "platform/settings.h"
#include "platform/system_device_names.h"

namespace qvplatform {
namespace {

constexpr const char* kMapOnlySetting = "QVLNK_DEVICE_MAP_ONLY";

}  // namespace

std::vector<std::string> QueryDeviceTargets(const std::string& rawName) {
    const std::string name = DeviceNameKey(rawName);
    std::vector<DeviceMapLine> map;
    const bool mapRead = ReadDeviceMap(&map);
    // Copied now, because the system lookup below may overwrite this thread's record.
    const PlatformError mapError = mapRead ? PlatformError{} : LastPlatformError();
    std::vector<std::string> out;
    for (const DeviceMapLine& m : map)
        if (m.name == name) out.push_back(m.target);
    // The map replaces the system's answer rather than adding to it: with COM1=/dev/pts/3 in the
    // map, COM1 gives that one target and the system is not asked. Repeated lines for a name all
    // count, in file order.
    if (!out.empty()) return out;
    if (!GetSettingBool(kMapOnlySetting) && !name.empty()) out = SystemDeviceTargets(name);
    else SetPlatformErrorMissing("resolve", name);
    // A map that cannot be read says more than the system's "not found".
    if (out.empty() && !mapRead) RestorePlatformError(mapError);
    return out;
}

std::vector<std::string> ListDeviceNames() {
    std::vector<DeviceMapLine> map;
    // The result is ignored: a map that cannot be read adds no names, and the system's names still
    // follow unless the map-only setting is on.
    ReadDeviceMap(&map);
    std::vector<std::string> out;
    for (const DeviceMapLine& m : map)
        if (std::find(out.begin(), out.end(), m.name) == out.end()) out.push_back(m.name);
    if (GetSettingBool(kMapOnlySetting)) return out;
    for (const std::string& n : SystemPortNames())
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
}

}  // namespace qvplatform

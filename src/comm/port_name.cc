/*
 * Looks a name up in the device map and returns its first target without the spooler prefix.
 */
#include "comm/port_name.h"

#include <vector>

#include "platform/device_names.h"

std::string ResolvePortTarget(const std::string& dosName) {
    const std::string spooler = kSpoolerTargetPrefix;
    for (const std::string& t : qvplatform::QueryDeviceTargets(dosName))
        if (t.compare(0, spooler.size(), spooler) != 0) return t;
    return std::string();
}

#include "platform/port_description.h"

#include "platform/last_error.h"

namespace qvplatform {

// The COM ports' USB identities live in the device manager's registry
// keys; not read yet.
bool DescribeSerialPort(const std::string& path, PortDescription*) {
    SetPlatformErrorMissing("describe", path);
    return false;
}

}  // namespace qvplatform

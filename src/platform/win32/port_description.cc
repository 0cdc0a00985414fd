#include "platform/port_description.h"

namespace qvplatform {

// The COM ports' USB identities live in the device manager's registry
// keys; not read yet.
bool DescribeSerialPort(const std::string&, PortDescription*) { return false; }

}  // namespace qvplatform

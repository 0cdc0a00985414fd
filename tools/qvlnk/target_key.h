// TargetKey: what identifies the printer behind a target text, so that two
// texts naming one printer ("tcp://127.0.0.2", "TCP://127.0.0.2:9100")
// compare equal: the kind, the address and port, the device path or the
// port's number or name. Serial options (baud, parity, flow) are settings
// of the line, not of the printer, and take no part.
#pragma once
#include <string>

namespace qvcli {

// The key of a target that qvlnk_check_target accepted; "" for one it did not.
std::string TargetKey(const std::string& target);

}  // namespace qvcli

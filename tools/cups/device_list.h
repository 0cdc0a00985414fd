// ListDevices: the backend's answer to CUPS's device discovery (no
// arguments): one line per network printer that answers the status
// protocol's probe, and one per serial, parallel and USB port.
#pragma once

namespace qvcups {

// Waits at most timeoutMs for network printers. Returns a CUPS exit code.
int ListDevices(int timeoutMs);

}  // namespace qvcups

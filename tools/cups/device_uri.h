// DeviceUri: a CUPS device URI of the qvlnk backend, turned into the target
// text of the handle interface and the backend's own options.
#pragma once

#include <string>

namespace qvcups {

struct DeviceUri {
    std::string target;     // "tcp://127.0.0.2", "serial:/dev/ttyUSB0?baud=115200"
    int pollMs = 1000;      // ?status=MS: how often the printer's status is asked; 0 never
};

// qvlnk://HOST[:PORT][?OPTIONS] is a network printer; qvlnk:TARGET[?OPTIONS]
// any target of the handle interface. The backend's own option (status) is
// taken out; the others stay on the target, which is checked strictly.
// false with the reason in *error for a URI that names no printer.
bool ParseDeviceUri(const std::string& uri, DeviceUri* out, std::string* error);

}  // namespace qvcups

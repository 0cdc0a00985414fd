// PortProperties: what the device manager records of a COM port (its
// device registry properties), and the description the port listing gives
// from them. Pure functions, so that they can be tested without devices.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/port_description.h"

namespace qvplatform {

struct PortProperties {
    std::string friendlyName;               // SPDRP_FRIENDLYNAME: "USB Serial Port (COM3)"
    std::string deviceDesc;                 // SPDRP_DEVICEDESC: "USB Serial Port"
    std::string maker;                      // SPDRP_MFG: "FTDI", "(Standard port types)"
    std::vector<std::string> hardwareIds;   // SPDRP_HARDWAREID: "USB\VID_0403&PID_6001&REV_0600", ...
};

// The USB vendor and product of a hardware ID ("...VID_vvvv&PID_pppp...",
// hexadecimal, any case). False when it names no USB device.
bool ParseUsbIds(const std::string& hardwareId, int32_t* vendor, int32_t* product);
// The description of a port from its properties: the USB identities of
// the first hardware ID that has them, and "maker description" as text (a
// placeholder maker in parentheses, and the " (COMn)" the system appends to
// a friendly name, left out).
PortDescription DescribeFromProperties(const PortProperties& p);

}  // namespace qvplatform

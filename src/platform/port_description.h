// PortDescription: what the system knows of a serial device beyond its
// path: the USB vendor and product of the device behind it, and its
// product and maker texts.
#pragma once
#include <cstdint>
#include <string>

namespace qvplatform {

struct PortDescription {
    int32_t usbVendor = -1;    // -1 when not a USB device, or unknown
    int32_t usbProduct = -1;
    std::string text;          // "maker product", or "" when unknown
};

// Fills *out for the device at path. False (and *out left at its defaults,
// the reason in LastPlatformError) when the system tells nothing of it.
bool DescribeSerialPort(const std::string& path, PortDescription* out);

}  // namespace qvplatform

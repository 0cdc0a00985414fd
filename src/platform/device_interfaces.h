// DeviceInterfaces: the present devices of a device-interface class, in a
// stable order, as device paths that the class's open call takes.
#pragma once
#include <string>
#include <vector>

namespace qvplatform {

enum class DeviceClass {
    VendorUsb,         // the maker's USB driver: device folders under VendorUsbDir()
    UsbPrinterClass,   // the USB printer class: UsbPrinterClassList()
};

// The device paths of the present devices of `cls`; empty when none (a
// failure to ask leaves its reason in LastPlatformError).
std::vector<std::string> ListDeviceInterfaces(DeviceClass cls);

}  // namespace qvplatform

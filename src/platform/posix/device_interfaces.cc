#include "platform/device_interfaces.h"

#include "platform/posix/usb_endpoint_client.h"
#include "platform/usb_printer_class_device.h"
#include "platform/vendor_usb_device.h"

namespace qvplatform {

std::vector<std::string> ListDeviceInterfaces(DeviceClass cls) {
    if (cls == DeviceClass::UsbPrinterClass) return UsbPrinterClassList();
    // A device of the maker's driver is a folder holding at least one
    // sub-device endpoint.
    std::vector<std::string> out;
    std::string dir = VendorUsbDir();
    for (const std::string& name : usbep::ListDir(dir)) {
        std::string path = dir + "/" + name;
        if (!usbep::IsDirectory(path)) continue;
        if (usbep::IsSocket(path + "/QV") || usbep::IsSocket(path + "/CX")) out.push_back(path);
    }
    return out;
}

}  // namespace qvplatform

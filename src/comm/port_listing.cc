// TQVComm's port listing: the local serial, parallel and USB device names
// with their targets, then what the transports of the other kinds list.
#include <cstdio>
#include <string>
#include <vector>

#include "comm/port_table.h"
#include "comm/qvcomm.h"
#include "platform/device_interfaces.h"
#include "platform/device_names.h"
#include "support/debug.h"

namespace {

constexpr int32_t kListLevel = 10;
constexpr int32_t kLastPortNumber = 63;
constexpr int32_t kUsbInterfaceSlots = 64;

struct NameFamily {
    const char* name;   // printf form of the device name
    const char* line;   // printf form of the listing line: number, target
};
constexpr NameFamily kFamilies[] = {
    {"COM%d", "  Serial Port       COM%d\t\t%s\n"},
    {"LPT%d", "  Parallel Port     LPT%d\t\t%s\n"},
    {"QVLPT%d", "  Parallel Port     QVLPT%d\t\t%s\n"},
    {"RDX_LPT%d", "  Parallel Port     RDX_LPT%d\t\t%s\n"},
};

// The kinds that list their own ports, in listing order.
constexpr int32_t kSelfListingKinds[] = {IF_USBPRN, IF_PH, IF_LRS, IF_PH2, IF_LRS2};
constexpr int32_t kMiddlewareKinds[] = {IF_PH, IF_LRS, IF_PH2, IF_LRS2};

// The device name a USB interface path stands for: its last component.
std::string InterfaceName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32_t TQVComm::FindPort() {
    for (const NameFamily& f : kFamilies) {
        for (int32_t n = 1; n <= kLastPortNumber; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, f.name, n);
            for (const std::string& target : qvplatform::QueryDeviceTargets(name))
                if (pDebug) pDebug->Print(kListLevel, f.line, n, target.c_str());
        }
    }

    // The maker's USB devices. A device folder stands for itself unless the
    // device map names its targets; one that went away since the
    // enumeration has none, and ends the USB part.
    std::vector<std::string> usb = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::VendorUsb);
    for (int32_t i = 0; i < kUsbInterfaceSlots && i < static_cast<int32_t>(usb.size()); ++i) {
        std::vector<std::string> targets = qvplatform::QueryDeviceTargets(InterfaceName(usb[i]));
        if (targets.empty()) {
            std::vector<std::string> now = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::VendorUsb);
            for (const std::string& p : now)
                if (p == usb[i]) targets.push_back(p);
        }
        if (targets.empty()) {
            if (pDebug) pDebug->Print(kListLevel, "  USB Port          QVUSB%03d\n", i);
            break;
        }
        for (const std::string& t : targets)
            if (pDebug) pDebug->Print(kListLevel, "  USB Port          QVUSB%03d\t\t%s\n", i, t.c_str());
    }

    SetDefaultTimeouts();
    FILE* stream = pDebug ? pDebug->fpLog : nullptr;
    for (int32_t kind : kSelfListingKinds) Ports().GetPortInfo(kind, stream);
    NetInfo.fpList = stream;
    Ports().GetPortInfo(IF_NET, &NetInfo);
    return 1;
}

int32_t TQVComm::FindRemotePort() {
    SetDefaultTimeouts();
    for (int32_t kind : kMiddlewareKinds) Ports().GetPortInfo(kind, nullptr);
    return 1;
}

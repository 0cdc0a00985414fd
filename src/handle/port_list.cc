/*
 * Builds the list of the machine's printer ports, each with the target text that opens it. Collect
 * empties the list and adds serial, vendor USB, printer-class USB and parallel ports, then calls
 * AddMiddleware; entries are appended through Add, so the order of these steps is the order of the
 * list. AddMiddlewarePorts asks a transport made only for the listing for its port names, and a
 * seen list shared by two related kinds drops repeats.
 */
#include "handle/port_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <memory>

#include "comm/port_name.h"
#include "comm/port_table.h"
#include "comm/qvlnk.h"
#include "handle/copy_text.h"
#include "platform/device_interfaces.h"
#include "platform/device_names.h"
#include "platform/port_description.h"
#include "platform/usb_printer_class_device.h"
#include "qvlnkapi.h"

namespace {

// Serves both as the highest COM and LPT number, counted from 1, and as the highest USB index,
// counted from 0, so up to 64 devices of a USB class are listed.
constexpr int32_t kLastPortNumber = 63;

std::string Numbered(const char* format, int32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

}  // namespace

void TPortList::Add(int32_t kind, const std::string& target, const std::string& name, const std::string& path,
                    const std::string& description, int32_t vendor, int32_t product) {
    qvlnk_port p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.kind = kind;
    CopyText(p.target, sizeof p.target, target);
    CopyText(p.name, sizeof p.name, name);
    CopyText(p.path, sizeof p.path, path);
    CopyText(p.description, sizeof p.description, description);
    p.usb_vendor_id = vendor;
    p.usb_product_id = product;
    m_ports.push_back(p);
}

void TPortList::Collect() {
    m_ports.clear();
    // Serial ports by their classic names; a target that is a device path
    // opens by that path.
    for (int32_t n = 1; n <= kLastPortNumber; ++n) {
        std::string name = Numbered("COM%d", n);
        std::string target = ResolvePortTarget(name);
        if (target.empty()) continue;
        qvplatform::PortDescription d;
        qvplatform::DescribeSerialPort(target, &d);
        // If COM1 resolves to /dev/ttyS0, the target is serial:/dev/ttyS0 and the name stays COM1.
        // A result that is not a path gives the target COM1.
        Add(IF_COM, target[0] == '/' ? "serial:" + target : name, name, target, d.text, d.usbVendor, d.usbProduct);
    }
    std::vector<std::string> usb = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::VendorUsb);
    // Target and name come from the same list position: the first device is usb:0 and QVUSB000.
    for (size_t i = 0; i < usb.size() && i <= kLastPortNumber; ++i)
        Add(IF_USB, Numbered("usb:%d", static_cast<int32_t>(i)), Numbered("QVUSB%03d", static_cast<int32_t>(i)), usb[i],
            "USB printer (maker's driver)");
    std::vector<std::string> prn = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::UsbPrinterClass);
    for (size_t i = 0; i < prn.size() && i <= kLastPortNumber; ++i) {
        // The bus-address where the system gives it (usbprn:BUS-ADDRESS opens it too).
        int32_t bus = -1, address = -1;
        // The call in the condition is complete before either branch is evaluated, so bus and
        // address are filled when they are put into the text.
        std::string where = qvplatform::UsbPrinterClassBusAddress(prn[i], &bus, &address)
                                ? ", bus " + std::to_string(bus) + " address " + std::to_string(address)
                                : std::string();
        Add(IF_USBPRN, Numbered("usbprn:%d", static_cast<int32_t>(i)), Numbered("USB%03d", static_cast<int32_t>(i)), prn[i],
            "USB printer (printer class" + where + ")");
    }
    for (int32_t n = 1; n <= kLastPortNumber; ++n) {
        std::string name = Numbered("LPT%d", n);
        std::string target = ResolvePortTarget(name);
        if (target.empty()) continue;
        Add(IF_LPT, target[0] == '/' ? "lpt:" + target : Numbered("lpt%d", n), name, target, "parallel port");
    }
    AddMiddleware();
}

void TPortList::AddMiddlewarePorts(int32_t kind, const char* scheme, const char* what,
                                   std::vector<std::string>* seen) {
    // A transport of its own: listing never touches the classic exports'
    // middleware objects.
    TransportFactory make = PortInstalledFactory();
    std::unique_ptr<TQVLNK> t(make ? make(kind, kind) : nullptr);
    std::vector<std::string> names;
    // Without a factory, a transport or a readable port list this kind adds nothing; that is no
    // error, since the other kinds are still listed.
    if (!t || !t->LocalPortNames(&names)) return;
    for (const std::string& name : names) {
        // Both generations may reach the same middleware: a port is listed
        // once, under the first.
        if (std::find(seen->begin(), seen->end(), name) != seen->end()) continue;
        seen->push_back(name);
        std::string details = t->LocalPortDetails(name);
        Add(kind, scheme + name, name, "", std::string(what) + (details.empty() ? "" : ": " + details));
    }
}

void TPortList::AddMiddleware() {
    std::vector<std::string> seen;
    AddMiddlewarePorts(IF_PH, "ph:", "port-handler middleware", &seen);
    AddMiddlewarePorts(IF_PH2, "ph2:", "port-handler middleware", &seen);
    // The relay service is a different middleware, so a port there that shares its name with a
    // port-handler port is listed too.
    seen.clear();
    AddMiddlewarePorts(IF_LRS, "lrs:", "relay service", &seen);
    AddMiddlewarePorts(IF_LRS2, "lrs2:", "relay service", &seen);
}

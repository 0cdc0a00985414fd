/*
 * Finds the USB identity of a serial device through sysfs. The path is resolved to the real device
 * name, whose sysfs device folder is then followed upwards until a folder with a readable idVendor
 * turns up. The output is written only at that point, so a failed call leaves it untouched.
 */
#include "platform/port_description.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/last_error.h"

namespace qvplatform {

namespace {

// Levels of parents searched for the USB device of a tty's device folder
// (the interface folder of ttyACM, one more for ttyUSB).
constexpr int kParentLevels = 4;

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    SetPlatformError("realpath", path);
    return std::string();
}

}  // namespace

bool DescribeSerialPort(const std::string& path, PortDescription* out) {
    std::string dev = RealPath(path);
    if (dev.empty()) return false;
    std::string name = dev.substr(dev.find_last_of('/') + 1);
    // Resolving the link gives the real place in the device tree; cutting names off the unresolved
    // path would not lead to the USB parent.
    std::string dir = RealPath("/sys/class/tty/" + name + "/device");
    if (dir.empty()) return false;
    for (int i = 0; i < kParentLevels && dir.size() > 1; ++i) {
        std::string vendor = ReadLine(dir + "/idVendor");
        if (!vendor.empty()) {
            // The ids are hexadecimal text without a prefix: "1a2b" becomes 6699.
            out->usbVendor = static_cast<int32_t>(std::strtol(vendor.c_str(), nullptr, 16));
            out->usbProduct = static_cast<int32_t>(std::strtol(ReadLine(dir + "/idProduct").c_str(), nullptr, 16));
            std::string maker = ReadLine(dir + "/manufacturer");
            std::string product = ReadLine(dir + "/product");
            // A missing maker or product leaves no stray blank; with neither, the text is empty
            // and the call still succeeds.
            out->text = maker.empty() ? product : product.empty() ? maker : maker + " " + product;
            return true;
        }
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    SetPlatformErrorText("describe", path, "not a USB device");
    return false;
}

}  // namespace qvplatform

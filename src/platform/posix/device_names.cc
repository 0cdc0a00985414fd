#include "platform/device_names.h"
#include "platform/device_map.h"
#include "platform/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace qvplatform {
namespace {

bool Exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Default /dev targets: COMn is the n-th serial device found (ttyS, then
// ttyUSB, then ttyACM), LPTn is /dev/lp(n-1).
std::vector<std::string> SerialDevices() {
    std::vector<std::string> out;
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        for (int i = 0; i < 256; ++i) {
            std::string p = std::string("/dev/") + prefix + std::to_string(i);
            if (Exists(p)) out.push_back(p);
        }
    }
    return out;
}

bool ParseIndexed(const std::string& name, const char* prefix, int* n) {
    size_t len = std::char_traits<char>::length(prefix);
    if (name.size() <= len || name.compare(0, len, prefix) != 0) return false;
    int v = 0;
    for (size_t i = len; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        v = v * 10 + (name[i] - '0');
        if (v > 100000) return false;
    }
    *n = v;
    return v > 0;
}

}  // namespace

std::vector<std::string> QueryDeviceTargets(const std::string& rawName) {
    std::string name = DeviceNameKey(rawName);
    std::vector<std::string> out;
    for (const DeviceMapLine& m : ReadDeviceMap())
        if (m.name == name) out.push_back(m.target);
    if (!out.empty() || GetSettingBool("QVLNK_DEVICE_MAP_ONLY")) return out;
    int n = 0;
    if (ParseIndexed(name, "COM", &n)) {
        std::vector<std::string> serial = SerialDevices();
        if (n <= static_cast<int>(serial.size())) out.push_back(serial[n - 1]);
    } else if (ParseIndexed(name, "LPT", &n)) {
        std::string p = "/dev/lp" + std::to_string(n - 1);
        if (Exists(p)) out.push_back(p);
    }
    return out;
}

std::vector<std::string> ListDeviceNames() {
    std::vector<std::string> out;
    for (const DeviceMapLine& m : ReadDeviceMap())
        if (std::find(out.begin(), out.end(), m.name) == out.end()) out.push_back(m.name);
    if (GetSettingBool("QVLNK_DEVICE_MAP_ONLY")) return out;
    std::vector<std::string> serial = SerialDevices();
    for (size_t i = 0; i < serial.size(); ++i) {
        std::string n = "COM" + std::to_string(i + 1);
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    for (int i = 0; i < 16; ++i) {
        if (!Exists("/dev/lp" + std::to_string(i))) continue;
        std::string n = "LPT" + std::to_string(i + 1);
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
}

}  // namespace qvplatform

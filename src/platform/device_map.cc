// No system calls: the same on every system.
#include "platform/device_map.h"

#include <cctype>
#include <fstream>

#include "platform/settings.h"

namespace qvplatform {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string DeviceNameKey(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<DeviceMapLine> ReadDeviceMap() {
    std::vector<DeviceMapLine> out;
    std::string path = GetSetting("QVLNK_DEVICE_MAP");
    if (path.empty()) return out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out.push_back({DeviceNameKey(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1))});
    }
    return out;
}

}  // namespace qvplatform

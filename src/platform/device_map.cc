// No system calls of its own: the same on every system.
#include "platform/device_map.h"

#include <cctype>

#include "platform/file_access.h"
#include "platform/settings.h"
#include "platform/trim_blanks.h"

namespace qvplatform {
namespace {

// A map names a few dozen devices; anything this large is not one.
constexpr size_t kMaxMapBytes = 1u << 20;

}  // namespace

std::string DeviceNameKey(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool ReadDeviceMap(std::vector<DeviceMapLine>* out) {
    out->clear();
    std::string path = GetSetting("QVLNK_DEVICE_MAP");
    std::string text;
    if (path.empty()) return true;
    if (!ReadSmallFile(path, kMaxMapBytes, &text)) return false;
    for (const std::string& line : TrimmedLines(text)) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out->push_back({DeviceNameKey(TrimBlanks(line.substr(0, eq))), TrimBlanks(line.substr(eq + 1))});
    }
    return true;
}

}  // namespace qvplatform

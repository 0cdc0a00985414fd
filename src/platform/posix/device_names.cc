// The system's names here: COMn is the n-th serial device found in /dev
// (ttyS, then ttyUSB, then ttyACM), LPTn is /dev/lp(n-1).
#include "platform/system_device_names.h"

#include <sys/stat.h>

#include <cctype>
#include <string>

#include "platform/last_error.h"

namespace qvplatform {
namespace {

// The parallel devices looked at for the list of names.
constexpr int kListedParallelDevices = 16;

bool Exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Probes the numbers 0 to 255 under each prefix in turn. Gaps are skipped, so the position in the
// result, not the number in the file name, gives the COM number: with ttyS0, ttyS4 and ttyUSB0
// present, COM2 is ttyS4 and COM3 is ttyUSB0.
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
        // Checked after each digit, so v is at most 100000 before the next multiplication and
        // cannot overflow an int.
        if (v > 100000) return false;
    }
    *n = v;
    // Zero is refused, so callers can use n - 1 as an index.
    return v > 0;
}

}  // namespace

std::vector<std::string> SystemDeviceTargets(const std::string& name) {
    std::vector<std::string> out;
    int n = 0;
    if (ParseIndexed(name, "COM", &n)) {
        std::vector<std::string> serial = SerialDevices();
        if (n <= static_cast<int>(serial.size())) out.push_back(serial[n - 1]);
    } else if (ParseIndexed(name, "LPT", &n)) {
        std::string p = "/dev/lp" + std::to_string(n - 1);
        if (Exists(p)) out.push_back(p);
    }
    // A name of another form and a number with no device behind it both end here, with an empty
    // list.
    if (out.empty()) SetPlatformErrorMissing("resolve", name);
    return out;
}

std::vector<std::string> SystemPortNames() {
    std::vector<std::string> out;
    // The count is enough, because SystemDeviceTargets resolves COMn by the same scan in the same
    // order.
    const size_t serial = SerialDevices().size();
    for (size_t i = 0; i < serial; ++i) out.push_back("COM" + std::to_string(i + 1));
    for (int i = 0; i < kListedParallelDevices; ++i)
        if (Exists("/dev/lp" + std::to_string(i))) out.push_back("LPT" + std::to_string(i + 1));
    return out;
}

}  // namespace qvplatform

// The INI reader behind the network-information print on any file text:
// the five values that print asks for, and a section and key named by the
// input's first line ("section key"), each cut to the first byte's count.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t room = data[0];
    const std::string path = fuzzfiles::Put("main.mot", data + 1, size - 1);
    std::string first(reinterpret_cast<const char*>(data + 1), size - 1);
    first = first.substr(0, first.find('\n'));
    const size_t blank = first.find(' ');
    const std::string section = first.substr(0, blank);
    const std::string key = blank == std::string::npos ? std::string() : first.substr(blank + 1);
    for (const char* k : {"IPAddress", "SubnetMask", "DefaultGateway", "Location", "AdminName"}) {
        std::string v = qvplatform::GetProfileString("NetworkBasicInfo", k, "", room, path.c_str());
        if (v.size() > room) __builtin_trap();
    }
    std::string v = qvplatform::GetProfileString(section.c_str(), key.c_str(), "default", room, path.c_str());
    if (v.size() > room) __builtin_trap();
    return 0;
}

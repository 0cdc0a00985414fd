// The CUPS backend's device URI ($DEVICE_URI or argv[0]) on any text, cut at
// its first NUL as the environment hands it over: a URI it takes becomes a
// target the handle interface takes, without the backend's own option, and a
// status interval in its range; a refusal says why.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device_uri.h"
#include "qvlnk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string uri(text, strnlen(text, size));
    qvcups::DeviceUri parsed;
    parsed.target = "unchanged";
    std::string error;
    if (!qvcups::ParseDeviceUri(uri, &parsed, &error)) {
        if (error.empty() || parsed.target != "unchanged") __builtin_trap();
        return 0;
    }
    if (parsed.target.empty() || parsed.target.find('\0') != std::string::npos) __builtin_trap();
    if (qvlnk_check_target(parsed.target.c_str(), nullptr) != QVLNK_OK) __builtin_trap();
    if (parsed.pollMs < 0 || parsed.pollMs > 3600000) __builtin_trap();
    const size_t query = parsed.target.find('?');
    if (query != std::string::npos &&
        ("&" + parsed.target.substr(query + 1)).find("&status=") != std::string::npos)
        __builtin_trap();
    return 0;
}

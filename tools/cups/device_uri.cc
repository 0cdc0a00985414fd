#include "device_uri.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "qvlnk.h"

namespace qvcups {

namespace {

// CUPS keeps URIs %-encoded; a target is plain text.
bool Unescape(const std::string& in, std::string* out, std::string* error) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Both digits must lie inside the string: a % with fewer than two characters after it
        // yields -1 and is refused below.
        int hi = i + 2 < in.size() ? hex(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? hex(in[i + 2]) : -1;
        // %00 is refused as well, because a NUL would cut the target short where it is passed on
        // as a C string.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
            *error = "bad %-escape in \"" + in + "\"";
            return false;
        }
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

}  // namespace

bool ParseDeviceUri(const std::string& uri, DeviceUri* out, std::string* error) {
    static const std::string kScheme = "qvlnk:";
    if (uri.compare(0, kScheme.size(), kScheme) != 0) {
        *error = "device URI \"" + uri + "\" does not begin with qvlnk:";
        return false;
    }
    std::string rest;
    if (!Unescape(uri.substr(kScheme.size()), &rest, error)) return false;
    std::string base = rest, query;
    if (size_t q = rest.find('?'); q != std::string::npos) {
        base = rest.substr(0, q);
        query = rest.substr(q + 1);
    }
    // Filled in locally and copied to *out at the end, so a failed parse leaves the caller's value
    // untouched.
    DeviceUri result;
    if (base.compare(0, 2, "//") == 0) {
        base = base.substr(2);
        if (!base.empty() && base.back() == '/') base.pop_back();
        if (base.empty()) {
            *error = "device URI \"" + uri + "\" names no host";
            return false;
        }
        base = "tcp://" + base;
    }
    if (base.empty()) {
        *error = "device URI \"" + uri + "\" names no printer";
        return false;
    }
    std::vector<std::string> kept;
    size_t pos = 0;
    while (!query.empty() && pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        pos = amp == std::string::npos ? query.size() + 1 : amp + 1;
        if (item.compare(0, 7, "status=") == 0) {
            const std::string value = item.substr(7);
            char* end = nullptr;
            errno = 0;
            long ms = std::strtol(value.c_str(), &end, 10);
            // An empty value needs its own test, since strtol then stops at the terminating NUL as
            // if all had been read; errno, cleared above, catches overflow.
            if (value.empty() || *end != '\0' || errno != 0 || ms < 0 || ms > 3600000) {
                *error = "bad status=\"" + value + "\" in device URI \"" + uri +
                         "\" (milliseconds between status queries, 0..3600000)";
                return false;
            }
            result.pollMs = static_cast<int>(ms);
        } else {
            kept.push_back(item);
        }
    }
    result.target = base;
    // The first option kept gets the ?, whatever place it had: ?status=0&baud=9600 becomes
    // ?baud=9600, and a lone status leaves no ? behind.
    for (size_t i = 0; i < kept.size(); ++i) result.target += (i == 0 ? "?" : "&") + kept[i];
    if (qvlnk_check_target(result.target.c_str(), nullptr) != QVLNK_OK) {
        *error = "device URI \"" + uri + "\": " + qvlnk_last_error(nullptr);
        return false;
    }
    *out = result;
    return true;
}

}  // namespace qvcups

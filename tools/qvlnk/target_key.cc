#include "target_key.h"

#include <cctype>

#include "qvlnk.h"

namespace qvcli {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Digits as a number without leading zeros ("003" -> "3"); the text is
// already checked, so it holds digits only.
std::string Number(const std::string& digits) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

std::string TargetKey(const std::string& target) {
    int32_t kind = QVLNK_KIND_NONE;
    if (qvlnk_check_target(target.c_str(), &kind) != QVLNK_OK) return "";
    std::string lower = Lower(target);
    size_t colon = lower.find(':');
    std::string scheme = colon == std::string::npos ? "" : lower.substr(0, colon);
    std::string rest = colon == std::string::npos ? target : target.substr(colon + 1);
    switch (kind) {
    case QVLNK_KIND_NET: {
        std::string hostPort = rest.substr(2);   // after "//"
        if (hostPort.find(':') == std::string::npos) hostPort += ":9100";
        size_t c = hostPort.find(':');
        return "net:" + hostPort.substr(0, c) + ":" + Number(hostPort.substr(c + 1));
    }
    case QVLNK_KIND_SERIAL: {
        if (scheme == "serial") return "serial:" + rest.substr(0, rest.find('?'));
        // COMn by its number, through the device map at open.
        std::string head = lower.substr(0, lower.find('?'));
        return "com#" + Number(head.substr(3));
    }
    case QVLNK_KIND_LPT:
        if (scheme == "lpt" && !rest.empty() && rest[0] == '/') return "lpt:" + rest;
        return "lpt#" + Number(Lower(scheme == "lpt" ? rest : target).substr(3));
    case QVLNK_KIND_USB: {
        std::string r = Lower(rest);
        return "usb#" + Number(r.rfind("qvusb", 0) == 0 ? r.substr(5) : r);
    }
    case QVLNK_KIND_USBPRN: {
        std::string r = Lower(rest);
        size_t dash = r.find('-');
        if (dash != std::string::npos) return "usbprn@" + Number(r.substr(0, dash)) + "-" + Number(r.substr(dash + 1));
        return "usbprn#" + Number(r.rfind("usb", 0) == 0 ? r.substr(3) : r);
    }
    default: {
        // Middleware ports: the numbered names in any case, other names as
        // the middleware lists them.
        std::string r = rest;
        std::string lr = Lower(r);
        if (lr.size() == 9 && lr.rfind("rdxprt", 0) == 0 && lr.find_first_not_of("0123456789", 6) == std::string::npos)
            r = "RDXPRT" + r.substr(6);
        return scheme + ":" + r;
    }
    }
}

}  // namespace qvcli

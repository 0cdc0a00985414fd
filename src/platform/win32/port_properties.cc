#include "platform/win32/port_properties.h"

#include <cctype>

#include "platform/trim_blanks.h"

namespace qvplatform {
namespace {

// The hexadecimal number of exactly four digits after `tag` (e.g. "VID_")
// in id, searched without case; -1 when there is none.
int32_t TaggedHex4(const std::string& id, const char* tag) {
    std::string upper;
    for (char c : id) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string t = tag;
    for (size_t at = upper.find(t); at != std::string::npos; at = upper.find(t, at + 1)) {
        // The tag starts a field: at the start or after a separator.
        if (at > 0 && upper[at - 1] != '\\' && upper[at - 1] != '&' && upper[at - 1] != '_') continue;
        const size_t digits = at + t.size();
        if (digits + 4 > upper.size()) continue;
        int32_t v = 0;
        bool ok = true;
        for (size_t i = digits; i < digits + 4 && ok; ++i) {
            const char c = upper[i];
            if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
            else if (c >= 'A' && c <= 'F') v = v * 16 + (c - 'A' + 10);
            else ok = false;
        }
        // Four digits exactly: a fifth would make it another kind of field.
        if (ok && (digits + 4 == upper.size() || !std::isxdigit(static_cast<unsigned char>(upper[digits + 4])))) return v;
    }
    return -1;
}

// "USB Serial Port (COM3)" -> "USB Serial Port".
std::string WithoutPortName(const std::string& name) {
    const size_t open = name.rfind(" (COM");
    if (open != std::string::npos && !name.empty() && name.back() == ')') return TrimBlanks(name.substr(0, open));
    return TrimBlanks(name);
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (prefix.size() > s.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

bool ParseUsbIds(const std::string& hardwareId, int32_t* vendor, int32_t* product) {
    const int32_t v = TaggedHex4(hardwareId, "VID_");
    const int32_t p = TaggedHex4(hardwareId, "PID_");
    if (v < 0 || p < 0) return false;
    if (vendor) *vendor = v;
    if (product) *product = p;
    return true;
}

PortDescription DescribeFromProperties(const PortProperties& p) {
    PortDescription d;
    for (const std::string& id : p.hardwareIds)
        if (ParseUsbIds(id, &d.usbVendor, &d.usbProduct)) break;
    std::string desc = TrimBlanks(p.deviceDesc);
    if (desc.empty()) desc = WithoutPortName(p.friendlyName);
    std::string maker = TrimBlanks(p.maker);
    if (!maker.empty() && maker.front() == '(') maker.clear();
    if (maker.empty() || StartsWithNoCase(desc, maker)) d.text = desc;
    else if (desc.empty()) d.text = maker;
    else d.text = maker + " " + desc;
    return d;
}

}  // namespace qvplatform

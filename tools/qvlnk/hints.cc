// Hints: the fix a user can try, beside a failure's reason. A hint the
// library's reason already gives is not repeated.
#include "hints.h"

namespace qvcli {

namespace {

// Case-sensitive, and also true inside a longer word.
bool Mentions(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// False for network targets and for QVLNK_KIND_NONE, so an unknown port gets no advice about
// groups, udev or cables.
bool IsLocalDevice(int32_t kind) {
    return kind == QVLNK_KIND_SERIAL || kind == QVLNK_KIND_LPT || kind == QVLNK_KIND_USB || kind == QVLNK_KIND_USBPRN;
}

// The remedies the library puts in parentheses after a reason begin so.
constexpr const char* kLibraryRemedy = " (add the user to group ";

}  // namespace

Advice AdviceFor(qvlnk_result result, int32_t kind, const std::string& message) {
    Advice a{message, ""};
    const size_t at = message.rfind(kLibraryRemedy);
    if (at != std::string::npos && message.back() == ')' && message.find(')', at) == message.size() - 1) {
        a.hint = message.substr(at + 2, message.size() - at - 3);
        a.message = message.substr(0, at);
        return a;
    }
    a.hint = HintFor(result, kind, message);
    return a;
}

std::string HintFor(qvlnk_result result, int32_t kind, const std::string& message) {
    switch (result) {
    case QVLNK_ERR_PERMISSION:
        // A message that names either remedy silences the whole hint, not just that half.
        if (!IsLocalDevice(kind) || Mentions(message, "dialout") || Mentions(message, "udev")) return "";
        if (kind == QVLNK_KIND_LPT) return "add the user to group lp, or install the udev rules";
        return "add the user to group dialout, or install the udev rules";
    // Both results share the network hint but part for local ports: a port not found points to the
    // list of ports, while one that opened and stayed silent asks about power.
    case QVLNK_ERR_TIMEOUT:
    case QVLNK_ERR_NOT_FOUND:
        if (kind == QVLNK_KIND_NET) return Mentions(message, "powered") ? "" : "is it powered and on this network?";
        // Must come before the next test, which would catch these cases too.
        if (result == QVLNK_ERR_NOT_FOUND && IsLocalDevice(kind)) return "qvlnk ports lists the ports of this machine";
        if (IsLocalDevice(kind)) return "is it powered and connected?";
        return "";
    case QVLNK_ERR_REFUSED:
        return kind == QVLNK_KIND_NET ? "is this the printer's address, and is it powered?" : "";
    case QVLNK_ERR_BUSY:
        return "another program or connection is using it; close that and try again";
    case QVLNK_ERR_DISCONNECTED:
        return "check the cable and the printer's power";
    default:
        return "";
    }
}

}  // namespace qvcli

// The handle interface's target parser on any text: a target either opens
// one kind of port with settings it can have, or is refused with its reason.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "handle/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);   // cut at a NUL by Parse's C string
    TTarget t;
    std::string error;
    if (!TTarget::Parse(text.c_str(), &t, &error)) {
        if (error.empty()) __builtin_trap();   // every refusal says why
        return 0;
    }
    if (t.nKind < IF_COM || t.nKind > IF_LRS2 || t.szText != text.c_str()) __builtin_trap();
    if (t.szText.size() > 255 || t.nTcpPort == 0 || t.BaudRate() <= 0) __builtin_trap();
    for (char c : t.szText)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) __builtin_trap();
    if ((t.nKind == IF_PH || t.nKind == IF_LRS || t.nKind == IF_PH2 || t.nKind == IF_LRS2) && t.szPortName.empty())
        __builtin_trap();
    COMM_SETTING s = t.Setting();
    if (s.IF != t.nKind) __builtin_trap();
    return 0;
}

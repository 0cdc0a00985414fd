// The public header compiled as C++: its declarations and layout checks
// must hold there too, and the exports keep C linkage.
#include "qvlnkapi.h"

#include <cstddef>
#include <type_traits>

static_assert(std::is_standard_layout_v<COMM_SETTING>, "COMM_SETTING crosses the C boundary");
static_assert(std::is_same_v<decltype(&QVLNK_Open), int32_t (*)(const COMM_SETTING*)>, "QVLNK_Open signature");
static_assert(std::is_same_v<decltype(&QVLNK_Write), int32_t (*)(const void*, int32_t, int32_t*)>, "QVLNK_Write");

extern "C" void QVLNK_CALLBACK OnMessage(const char*) {}

int main() {
    QVLNK_MESSAGE_CALLBACK cb = &OnMessage;
    COMM_SETTING s{};
    s.IF = IF_LRS2;
    return (cb != nullptr && sizeof s == 64 && s.IF == 8 && RESPONSE_BYTE == 4) ? 0 : 1;
}

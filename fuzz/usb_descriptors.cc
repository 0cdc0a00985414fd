// The USB driver's descriptor answers as TQVUSB reads them: the string-
// descriptor walk over a 1024-byte answer and the interface string over a
// 512-byte one. Input: two bytes of returned count (little-endian, taken
// modulo buffer size + 1), then the answer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/if_info.h"
#include "transports/qvusb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t count = data[0] | static_cast<uint32_t>(data[1]) << 8;
    data += 2;
    size -= 2;
    // Buffers of exactly the sizes the transport passes, so a read past
    // them is caught.
    std::vector<uint8_t> strings(1024, 0);
    std::memcpy(strings.data(), data, size < strings.size() ? size : strings.size());
    USB_IF_INFO info;
    TQVUSB::WalkStrings(strings.data(), static_cast<int32_t>(count % (strings.size() + 1)), &info);
    std::vector<uint8_t> wl(512, 0);
    std::memcpy(wl.data(), data, size < wl.size() ? size : wl.size());
    TQVUSB::InterfaceStringText(wl.data(), static_cast<int32_t>(count % (wl.size() + 1)));
    return 0;
}

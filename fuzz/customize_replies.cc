// The customize-value and key-code readers on a printer's reply stream.
// First byte: bit 0 the second customize variant, bit 1 a Thai printer
// (code 07 asked), bit 2 the key-code reader instead (into 64 bytes, so a
// copy past them is caught); the rest is what the printer sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tests/readers/script_transport.h"
#include "comm/qvcomm.h"
#include "platform/clock.h"
#include "readers/customize_value_reader.h"
#include "readers/keycode_reader.h"

namespace {
constexpr size_t kKeycodeRoom = 64;
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    g_path = "/tmp/fuzz-customize-" + std::to_string(::getpid()) + ".bin";
    PortSetFactory(&TScriptTransport::Make);
    // The readers' waits and time-outs pass at once: nothing real is waited for.
    qvplatform::SetVirtualSleeps(true);
    // COM1 of the in-memory transport needs no look through /dev.
    ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TQVComm comm;
    comm.Setting.IF = IF_COM;
    comm.nResponseTimeout = 0;
    comm.Open();
    if (data[0] & 2) comm.szLanguage = CV_THAI_LANGUAGE;
    TScriptTransport::Get()->toRead.assign(data + 1, data + size);
    if (data[0] & 4) {
        // Exactly the room given: AddressSanitizer sees any byte past it.
        std::vector<char> buffer(kKeycodeRoom);
        int32_t length = 0;
        ReadKeycode(comm, buffer.data(), &length, buffer.size());
        return 0;
    }
    CUSTOMIZE_VALUE value;
    std::memset(&value, 0, sizeof value);
    if (data[0] & 1) ReadCustomizeValueII(comm, &value, g_path.c_str(), 0);
    else ReadCustomizeValue(comm, &value, g_path.c_str());
    std::remove(g_path.c_str());
    return 0;
}

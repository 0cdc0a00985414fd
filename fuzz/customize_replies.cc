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

#include "comm/qvcomm.h"
#include "fuzz_files.h"
#include "script_reader.h"
#include "readers/customize_value_reader.h"
#include "readers/keycode_reader.h"

namespace {
constexpr size_t kKeycodeRoom = 64;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzreader::UseScriptTransport(true);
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
    const std::string path = fuzzfiles::Scratch() + "/cv.bin";
    if (data[0] & 1) ReadCustomizeValueII(comm, &value, path.c_str(), 0);
    else ReadCustomizeValue(comm, &value, path.c_str());
    std::remove(path.c_str());
    return 0;
}

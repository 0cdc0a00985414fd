// TFirmwareFile::Load on S-record bytes. The first byte picks the kind (mot
// or mox) and the high-speed block size tried after a successful load.
#include <cstddef>
#include <cstdint>

#include "flashwriter/files/firmware_file.h"
#include "fuzz_files.h"
#include "support/debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    std::string path = fuzzfiles::Put((sel & 1) ? "main.mox" : "main.mot", data + 1, size - 1);
    TDebug log;
    log.SetLevel(40);   // every dump line is formatted, none goes anywhere
    TFirmwareFile f(&log);
    if (f.Load(path) == 0) {
        static constexpr uint32_t kBlocks[4] = {1, 256, 4096, 65536};
        f.RecToRecV2(kBlocks[(sel >> 1) & 3]);
        f.Dump(0);
    }
    return 0;
}

// TBakFile::Load and the loader's handling of a bak file.
#include <cstddef>
#include <cstdint>

#include "flashwriter/files/bak_file.h"
#include "flashwriter/files/firmware_file.h"
#include "fuzz_files.h"
#include "support/debug.h"

// The same file is parsed twice, by TBakFile directly and then by TFirmwareFile, whose dump runs
// only after a load that returned 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzzfiles::Put("unit.bak", data, size);
    TBakFile bak(path);
    bak.Load();
    TDebug log;
    log.SetLevel(40);
    TFirmwareFile f(&log);
    if (f.Load(path) == 0) f.Dump(0);
    return 0;
}

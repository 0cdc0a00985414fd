// TFirmwareFileList::AddFile on archive bytes: listing, the member-name
// checks, extraction into the private folder, loading and clean-up.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "flashwriter/files/firmware_file_list.h"
#include "fuzz_files.h"
#include "support/debug.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Small bound so that a compressed bomb costs little per input.
    setenv("QVLNK_ARCHIVE_MAX_BYTES", "1048576", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzzfiles::Put("pkg.zip", data, size);
    TDebug log;
    log.SetLevel(30);
    TFirmwareFileList list(&log);
    list.AddFile(path);
    list.CheckNoOperation();
    for (uint32_t i = 0; i < list.Count(); ++i) list.DumpFile(static_cast<int32_t>(i));
    list.DeleteExtracted();
    return 0;
}

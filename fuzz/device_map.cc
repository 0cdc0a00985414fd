// The device map file ($QVLNK_DEVICE_MAP) on any text: its lines, and the
// port names the transports resolve through it (the map alone, no /dev).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/port_name.h"
#include "fuzz_files.h"
#include "platform/device_map.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QVLNK_DEVICE_MAP", (fuzzfiles::Scratch() + "/main.mot").c_str(), 1);
    ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzfiles::Put("main.mot", data, size);
    std::vector<qvplatform::DeviceMapLine> lines;
    qvplatform::ReadDeviceMap(&lines);
    for (const qvplatform::DeviceMapLine& l : lines) {
        if (qvplatform::DeviceNameKey(l.name) != l.name) __builtin_trap();   // names are kept upper case
        ResolvePortTarget(l.name);
    }
    for (const char* name : {"COM1", "LPT1", "com2", "QVLPT1", "COMPORTNAME"}) ResolvePortTarget(name);
    return 0;
}

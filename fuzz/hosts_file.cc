// The `qvlnk update --hosts` file on any bytes, through HostsList::Read as
// qvlnk calls it: a list it takes holds only targets the handle interface
// takes, each once; a refusal names the file and the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "hosts_list.h"
#include "qvlnk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::Put("hosts", data, size);
    qvcli::HostsList list;
    if (!list.Read(path)) {
        if (list.Error().compare(0, path.size(), path) != 0) __builtin_trap();
        return 0;
    }
    if (list.Targets().empty()) __builtin_trap();
    for (size_t i = 0; i < list.Targets().size(); ++i) {
        const std::string& t = list.Targets()[i];
        if (t.empty() || t.find('\0') != std::string::npos) __builtin_trap();
        if (qvlnk_check_target(t.c_str(), nullptr) != QVLNK_OK) __builtin_trap();
        for (size_t j = 0; j < i; ++j)
            if (list.Targets()[j] == t) __builtin_trap();
    }
    return 0;
}

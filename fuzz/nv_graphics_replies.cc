// The NV graphics reader on a printer's reply stream. First byte: the mode
// (even '0' framed replies, odd '1' hexadecimal text replies); the rest is
// what the printer sends, handed out as the reader asks for it. The key code
// is "G1"; images are bounded to 1 MiB so each input stays quick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "comm/qvcomm.h"
#include "fuzz_files.h"
#include "script_reader.h"
#include "readers/nv_graphics_reader.h"

namespace {
constexpr uint64_t kFuzzImageLimit = 1u << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzreader::UseScriptTransport(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TQVComm comm;
    comm.Setting.IF = IF_COM;
    comm.nResponseTimeout = 0;   // the stream is all there is: no waiting for more
    comm.Open();
    TScriptTransport* t = TScriptTransport::Get();
    t->toRead.assign(data + 1, data + size);
    TNVGraphicsReader reader(comm);
    reader.nPollPauseMs = 0;
    reader.nImageLimit = kFuzzImageLimit;
    const std::string path = fuzzfiles::Scratch() + "/nv.bmp";
    reader.Read((data[0] & 1) ? NV_MODE_TEXT : NV_MODE_FRAMED, 'G', '1', path.c_str());
    std::remove(path.c_str());
    return 0;
}

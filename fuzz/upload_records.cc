// The flash upload's record reader on what a printer sends after the
// request. First byte: bit 0 a 32-bit address (S3 records), bit 1 an
// earlier S2 file to continue, bit 2 that file cut before its end record,
// bits 3-7
// the length asked for in 32-byte units; the rest is the printer's bytes
// through an in-memory transport, its waits virtual.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/qvcomm.h"
#include "flashwriter/upload.h"
#include "fuzz_files.h"
#include "script_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzreader::UseScriptTransport(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = fuzzfiles::Scratch() + "/main.mot";
    std::remove(path.c_str());
    if (data[0] & 2) {
        static const char kEnded[] = "S20EFFFF0020DF04FB54000000000091\nS804000000FB\n";
        static const char kCut[] = "S20EFFFF0020DF04FB54000000000091\nS2080000000102030";
        const char* text = (data[0] & 4) ? kCut : kEnded;
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
    TQVComm comm;
    comm.Setting.IF = IF_COM;
    comm.fNegotiation = 0;
    comm.nResponseTimeout = 1;
    comm.bMemoryPrinterID = 0x20;
    comm.Open();
    TScriptTransport::Get()->toRead.assign(data + 1, data + size);
    const uint32_t address = (data[0] & 1) ? 0x01000000u : 0x00200000u;
    const uint32_t length = 32u * (1u + (data[0] >> 3));
    Upload(comm, address, length, path);
    comm.Close();
    std::remove(path.c_str());
    return 0;
}

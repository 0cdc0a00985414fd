// The writer's handling of printer replies (identification, status replies,
// information items, high-speed answers) fed as a byte stream. The input's
// first byte picks the step; the rest is a list of replies, each a length
// byte and that many bytes, one released after every command the step
// sends, as a printer answers. Waits are scaled to nothing and the response
// time-out is 0, so a missing reply ends a read at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "comm/qvlnk.h"
#include "../tests/comm/memory_transport.h"
#include "flashwriter/flash_protocol.h"
#include "flashwriter/identification.h"

namespace {

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::deque<uint8_t> pending;
    void Release() {
        if (at >= size) return;
        size_t n = data[at++];
        for (size_t i = 0; i < n && at < size; ++i) pending.push_back(data[at++]);
    }
};
Script g_script;

// Replies come from the script, one per write; the in-memory transport
// answers every other slot (the port counts as open throughout).
class TFuzzPrinter : public TMemoryTransport {
public:
    TFuzzPrinter(int32_t index, int32_t kind) : TMemoryTransport(index, kind) {}
    int32_t Write(int32_t, const void*, int32_t nLen, int32_t* pWritten) override {
        if (pWritten) *pWritten = nLen;
        g_script.Release();
        return 1;
    }
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override {
        int32_t n = 0;
        uint8_t* out = static_cast<uint8_t*>(pBuf);
        while (n < nLen && !g_script.pending.empty()) {
            out[n++] = g_script.pending.front();
            g_script.pending.pop_front();
        }
        if (pRead) *pRead = n;
        return n == nLen ? 1 : 0;
    }
    int32_t GetIsOpen() override { return 1; }
    int32_t SetSendBlockSize(int32_t) override { return 1; }
    int32_t GetRecvCount() override { return static_cast<int32_t>(g_script.pending.size()); }
    int32_t SetRecvBlockSize(int32_t) override { return 1; }
};

TQVLNK* MakePrinter(int32_t kind, int32_t index) { return new TFuzzPrinter(index, kind); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QVLNK_WAIT_SCALE", "0", 1);
    PortSetFactory(&MakePrinter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static TQVComm comm;
    comm.nResponseTimeout = 0;
    // A kind whose reads poll without a pause, so a missing reply costs nothing.
    comm.Setting.IF = IF_LRS2;
    comm.Setting.BaudRate = 4;
    comm.fPreModeIn = 0;
    g_script = Script{data + 1, size - 1, 0, {}};
    switch (data[0] % 7) {
        case 0: ReadPrinterInfo(comm, 0, 0); break;
        case 1: ReadPrinterInfoQuick(comm); break;
        case 2: CheckMemoryPrinterID(comm, 0x20, 0); break;
        case 3: {
            const uint8_t entries[] = {0, 0, 0x20, 20, 3, 40, 5, 6, 0xFE, 41, 4, 0x81};
            CheckInfo03(comm, entries, 4);
            break;
        }
        case 4: {
            int32_t a = 0, b = 0;
            ReadHsVersion(comm, &a, &b);
            ReadHsBlockSize(comm, &a);
            ReadHsBootCheck(comm, &a);
            break;
        }
        case 5: CommCheck(comm); break;
        default:
            g_script.Release();
            ReadStatus(comm, 0);
            break;
    }
    g_script.pending.clear();
    return 0;
}

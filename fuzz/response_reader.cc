// The response reader on printer bytes: a transport that hands out the
// input one byte per Receive, the reader's buffer exactly as large as the
// first byte says (so any write past it is caught), and reads until the
// input is used up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "comm/qvlnk.h"
#include "../tests/comm/memory_transport.h"
#include "comm/response_reader.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_pos = 0;

// Hands out the input as the printer's bytes; the in-memory transport
// answers every other slot (the port counts as open throughout).
class TFeedTransport : public TMemoryTransport {
public:
    TFeedTransport(int32_t index, int32_t kind) : TMemoryTransport(index, kind) {}
    int32_t Write(int32_t, const void*, int32_t n, int32_t* w) override {
        if (w) *w = n;
        return 1;
    }
    int32_t Read(void* p, int32_t n, int32_t* got) override {
        int32_t k = 0;
        while (k < n && g_pos < g_size) static_cast<uint8_t*>(p)[k++] = g_data[g_pos++];
        if (got) *got = k;
        return k == n ? 1 : 0;
    }
    int32_t ResetDevice() override { return 0; }
    int32_t GetIsOpen() override { return 1; }
    intptr_t GetHandle() override { return 0; }
    int32_t SetSendBlockSize(int32_t) override { return 1; }
    int32_t SetRecvBlockSize(int32_t) override { return 1; }
};

TQVLNK* Factory(int32_t kind, int32_t index) { return new TFeedTransport(index, kind); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TQVComm* comm = [] {
        PortSetFactory(&Factory);
        auto* c = new TQVComm();
        // A middleware kind polls without pausing; no time-out to wait for.
        c->Setting.IF = IF_LRS;
        c->nResponseTimeout = 0;
        return c;
    }();
    if (size < 1) return 0;
    const int32_t bufSize = data[0] % 40;   // 0 included: no room at all
    g_data = data + 1;
    g_size = size - 1;
    g_pos = 0;
    TResponseReader reader(*comm);
    std::vector<uint8_t> buf(static_cast<size_t>(bufSize));
    while (g_pos < g_size) {
        int32_t len = -1;
        int32_t kind = reader.ReadResponse(bufSize ? buf.data() : nullptr, bufSize, &len);
        if (kind < RESPONSE_NONE || kind > RESPONSE_BYTE || len < 0 || len > bufSize) std::abort();
        if (kind == RESPONSE_NONE && len != 0) std::abort();
    }
    return 0;
}

// The middleware transports (port handler and line relay service, both
// generations) and the response reader behind them, on a middleware that
// answers anything: the transports load the fake middleware
// (middleware/fake_middleware.cc) as they would the maker's, and every
// result code, handle, count, text and received byte comes from the input.
// First byte: bits 0-1 the kind (PH, PH2, LRS, LRS2), bit 2 a remote port,
// bit 3 the port named by number (Synchro 1), bits 4-6 the port number,
// bit 7 a transport of its own (a handle's: its own receive callback and
// queue) in place of the class-wide one.
// Then steps, each a byte choosing what the host does next, and the
// middleware's answers to it, until the input is used up.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "comm/qvlnk.h"
#include "comm/response_reader.h"
#include "middleware/fake_middleware.h"
#include "platform/clock.h"
#include "transports/middleware_api.h"
#include "transports/qvlrs.h"
#include "transports/qvlrs2.h"
#include "transports/qvph.h"
#include "transports/qvph2.h"

namespace {

constexpr int32_t kKinds[4] = {IF_PH, IF_PH2, IF_LRS, IF_LRS2};
constexpr uint8_t kRemote[4] = {127, 61, 0, 9};
constexpr uint8_t kLocal[4] = {192, 168, 192, 168};
constexpr int32_t kReplyBufferMax = 40;
constexpr int32_t kSendMax = 300;

decltype(&QvFuzzMiddlewareStart) g_start = nullptr;
decltype(&QvFuzzMiddlewareTake) g_take = nullptr;
std::string g_tree;
FILE* g_listing = nullptr;

TQVLNK* Factory(int32_t kind, int32_t index) {
    switch (kind) {
        case IF_PH: return new TQVPH(index);
        case IF_PH2: return new TQVPH2(index);
        case IF_LRS: return new TQVLRS(index);
        case IF_LRS2: return new TQVLRS2(index);
        default: return nullptr;
    }
}

// What the handle interface asks of a port beside the classic slots: the
// local port names, a port's details, a property of the open port.
void Describe(int32_t kind, bool property) {
    TQVLNK* t = PortGet(kind);
    std::vector<std::string> names;
    std::string value;
    if (auto* ph = dynamic_cast<TQVPH*>(t)) {
        if (property) {
            ph->PortProperty("PortType", &value);
            return;
        }
        ph->LocalPortNames(&names);
        ph->LocalPortDetails(names.empty() ? "RDXPRT001" : names.front());
    } else if (auto* lrs = dynamic_cast<TQVLRS*>(t)) {
        lrs->LocalPortNames(&names);
        lrs->LocalPortDetails(names.empty() ? "RDXPRT001" : names.front());
    }
}

// A transport of its own never runs out of receive callbacks: every one
// that went away gave its slot back.
void CheckReceivers(int32_t kind) {
    TQVLNK* t = PortGet(kind);
    qvmw::OpenFailure why = qvmw::OpenFailure::None;
    if (auto* ph = dynamic_cast<TQVPH*>(t)) why = ph->LastOpenFailure();
    if (auto* lrs = dynamic_cast<TQVLRS*>(t)) why = lrs->LastOpenFailure();
    if (why == qvmw::OpenFailure::NoReceiver) std::abort();
}

int Take() { return g_take(); }
uint8_t Byte() {
    int b = g_take();
    return b < 0 ? 0 : static_cast<uint8_t>(b);
}

void Link(const std::string& target, const std::string& path) {
    std::string dir = path.substr(0, path.rfind('/'));
    for (size_t at = g_tree.size() + 1; at != std::string::npos; at = dir.find('/', at + 1))
        ::mkdir(dir.substr(0, at).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    if (::symlink(target.c_str(), path.c_str()) != 0) std::abort();
}

void RemoveTree() {
    if (!g_tree.empty()) std::system(("rm -rf '" + g_tree + "'").c_str());
}

// Every byte a response took lies inside the caller's buffer, and a
// response that is none has no length.
void ReadResponses(TQVComm& comm) {
    const int32_t size = Byte() % kReplyBufferMax;   // 0 included: no room at all
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    TResponseReader reader(comm);
    for (int i = 0; i < 8; ++i) {
        int32_t len = -1;
        int32_t kind = reader.ReadResponse(size ? buf.data() : nullptr, size, &len);
        if (kind < RESPONSE_NONE || kind > RESPONSE_BYTE || len < 0 || len > size) std::abort();
        if (kind == RESPONSE_NONE) {
            if (len != 0) std::abort();
            return;
        }
    }
}

void Send(TQVComm& comm) {
    const int32_t n = 1 + Byte() % kSendMax;
    std::vector<uint8_t> data(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    int32_t written = -1;
    comm.Send(data.data(), n, &written);
    if (written < 0 || written > n) std::abort();
}

void Receive(TQVComm& comm) {
    const int32_t n = Byte() % kReplyBufferMax;
    std::vector<uint8_t> buf(static_cast<size_t>(n) + 1);
    int32_t got = -1;
    comm.Receive(buf.data(), n, &got);
    if (got < 0 || got > n) std::abort();
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    g_listing = std::fopen("/dev/null", "w");
    // The transports' waits and pauses pass at once.
    qvplatform::SetVirtualSleeps(true);
    // The fake middleware, found where each kind looks for its library.
    void* self = dlopen(QVFUZZ_MIDDLEWARE_LIBRARY, RTLD_NOW);
    if (!self) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::abort();
    }
    g_start = reinterpret_cast<decltype(g_start)>(dlsym(self, "QvFuzzMiddlewareStart"));
    g_take = reinterpret_cast<decltype(g_take)>(dlsym(self, "QvFuzzMiddlewareTake"));
    if (!g_start || !g_take) std::abort();
    char tree[] = "/tmp/qvfuzz-middleware-XXXXXX";
    if (!::mkdtemp(tree)) std::abort();
    g_tree = tree;
    std::atexit(&RemoveTree);
    const std::string lib = QVFUZZ_MIDDLEWARE_LIBRARY;
    for (const std::string& under : {qvmw::PhUnderProgramFiles(), qvmw::LrsInterfaceUnderProgramFiles(),
                              qvmw::LrsPortConfigUnderProgramFiles(), qvmw::PhUnderInstallLocation(),
                              qvmw::LrsInterfaceUnderInstallLocation(), qvmw::LrsPortConfigUnderInstallLocation()})
        Link(lib, g_tree + under);
    ::setenv(qvmw::kSettingPhLibrary, "libqvfuzz-no-such-middleware.so", 1);
    ::setenv(qvmw::kSettingProgramFilesDir, g_tree.c_str(), 1);
    ::setenv(qvmw::kSettingOrvelInstallLocation, g_tree.c_str(), 1);
    PortSetFactory(&Factory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Building the manager asks the middleware nothing (its settings name
    // the port by number); the answers start after the first byte.
    g_start(data + 1, 0);
    TQVComm comm;
    const int32_t kind = kKinds[data[0] & 3];
    comm.Setting.IF = kind;
    comm.nResponseTimeout = 0;   // every byte is delivered before it is read
    g_start(data + 1, size - 1);
    comm.Setting.Synchro = (data[0] & 8) ? 1 : 0;
    comm.Setting.ComPort = (data[0] >> 4) & 7;
    for (int i = 0; i < 4; ++i) comm.Setting.IP[i] = (data[0] & 4) ? kRemote[i] : kLocal[i];
    PortSetCommSetting(kind, &comm.Setting);
    for (int step = Take(); step >= 0; step = Take()) {
        switch (step % 16) {
            case 0:
                // An open that reports success leaves the port open.
                if (comm.Open() == 1 && PortGetIsOpen(kind) != 1) std::abort();
                CheckReceivers(kind);
                break;
            case 1:
            case 2:
                Send(comm);
                ReadResponses(comm);
                break;
            case 3: Receive(comm); break;
            case 4: ReadResponses(comm); break;
            case 5:
                // Whatever the middleware answers, a closed port is closed.
                comm.Close();
                if (PortGetIsOpen(kind) != 0) std::abort();
                break;
            case 6:
                PortGetIsOnLine(kind);
                PortGetIsOpen(kind);
                break;
            case 7: PortGetPortInfo(kind, (step & 0x10) ? g_listing : nullptr); break;
            case 8: PortSetCommSetting(kind, (step & 0x10) ? &comm.Setting : nullptr); break;
            case 9: PortResetDevice(kind); break;
            case 10: PortSetNoFlow(kind, step & 0x10); break;
            case 11: comm.WaitReceive(0); break;
            case 12: Describe(kind, false); break;
            case 13: Describe(kind, true); break;
            case 14: Send(comm); break;
            case 15: PortTerminate(kind); break;
        }
    }
    comm.Close();
    return 0;
}

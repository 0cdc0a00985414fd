// The firmware writer's option parser on argument vectors: the input is cut
// into arguments at zero bytes and line feeds. No transport exists, so
// options that try a port (-u alone) find none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "flashwriter/option_parser.h"
#include "support/debug.h"

namespace {
TQVLNK* NoTransport(int32_t, int32_t) { return nullptr; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PortSetFactory(&NoTransport);
    std::vector<std::string> args{"burnix"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 || data[i] == '\n') {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    TQVComm comm;
    TDebug debug;
    comm.pDebug = &debug;
    WRITER_REQUEST request;
    HISTORY_FILE history;
    TOptionParser parser(request);
    parser.Parse(static_cast<int>(argv.size()), argv.data());
    ApplyWriterRequest(request, comm, debug, history);
    // What the port description relies on stays in range.
    if (comm.Setting.ComPort < 0 || comm.Setting.LptPort < 0 || comm.Setting.LptPort > 62 ||
        comm.Setting.UsbPort < 0 || comm.Setting.UsbPort > 63 || comm.Setting.IF < 0 || comm.Setting.IF > 8 ||
        comm.Setting.BaudRate < 0 || comm.Setting.BaudRate > 7 || comm.Setting.Parity < 0 || comm.Setting.Parity > 2)
        __builtin_trap();
    return 0;
}

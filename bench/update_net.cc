// The high-speed block transfer over TCP to the simulated printer on
// 127.30.250.1, unpaced: firmware data per second of the file writer beside
// a plain socket sending the same header and data bytes to the same
// simulator (counted without parsing) in the same run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "flashwriter/file_writer.h"
#include "flashwriter/files/firmware_file.h"
#include "memory_mode.h"
#include "net_front_end.h"
#include "net_status_responder.h"
#include "update_bench_setup.h"

namespace {

using namespace updatebench;

constexpr const char* kAddress = "127.30.250.1";
constexpr uint8_t kIp[4] = {127, 30, 250, 1};
constexpr size_t kTransferBytes = 2u << 20;
constexpr int kDrainTimeoutMs = 60000;

// The restart pauses after the transfer are not measured; keep them short.
const int g_waitScale = ::setenv("QVLNK_WAIT_SCALE", "0.05", 0);

// Seconds a plain socket takes to deliver every header and block of file.
double RawSend(qvsim::NetFrontEnd& front, const TFirmwareFile& file, uint64_t* pBytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9100);
    ::inet_pton(AF_INET, kAddress, &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    auto sendAll = [fd](const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    const uint64_t start = front.TcpBytesReceived();
    uint64_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const REC_V2_ENTRY& e : file.pRecV2) {
        if (!sendAll(e.Header, e.nHeaderLength) || !sendAll(e.pData, e.nDataLength)) break;
        total += e.nHeaderLength + e.nDataLength;
    }
    bool drained = front.WaitTcpBytes(start + total, kDrainTimeoutMs);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    *pBytes = total;
    return drained ? secs : -1;
}

void NetBlockTransfer(benchmark::State& state) {
    (void)g_waitScale;
    double libBytes = 0, libSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        qvsim::PrinterProfile profile = Printer();
        profile.extra["hs_block_size"] = std::to_string(state.range(0));
        qvsim::PrinterModel model(profile);
        qvsim::NetStatusResponder status(profile);
        qvsim::NetFrontEnd front(model, status);
        qvsim::NetFrontEndOptions o;
        o.address = kAddress;
        if (!front.Start(o, nullptr)) {
            state.SkipWithError("simulator did not start on 127.30.250.1");
            return;
        }
        model.Extension<qvsim::MemoryModeState>().onRestart = [&front](uint32_t) { front.DropConnection(); };
        Folder folder;
        size_t data = 0;
        std::string path = folder.Write("main.mot", Firmware('M', 0x42, "3.10", 0x200000, kTransferBytes, &data));
        TDebug debug;
        debug.SetLevel(0);
        TQVComm comm;
        comm.pDebug = &debug;
        comm.Setting.IF = IF_NET;
        for (int i = 0; i < 4; ++i) comm.Setting.IP[i] = kIp[i];
        comm.SetDefaultTimeouts();
        TFirmwareFile file(&debug);
        if (comm.Open() != 1 || ReadPrinterInfo(comm, 1, 1) != 1 || file.Load(path) != 0) {
            state.SkipWithError("printer not identified");
            return;
        }
        const int32_t w0 = comm.nWriteTime, r0 = comm.nReadTime;
        int32_t r = WriteFirmwareFile(comm, file);
        comm.Close();
        model.Extension<qvsim::MemoryModeState>().onRestart = nullptr;
        if (r != 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        double lib = (comm.nWriteTime - w0 + comm.nReadTime - r0) / 1000.0;
        front.SetSink(true);
        uint64_t rawBytes = 0;
        double raw = RawSend(front, file, &rawBytes);
        if (raw <= 0) {
            state.SkipWithError("raw send failed");
            return;
        }
        state.SetIterationTime(lib);
        libBytes += static_cast<double>(data);
        libSeconds += lib;
        rawSeconds += raw;
    }
    state.counters["lib_MiB_per_s"] = libBytes / libSeconds / (1 << 20);
    state.counters["raw_MiB_per_s"] = libBytes / rawSeconds / (1 << 20);
    state.counters["lib_to_raw"] = rawSeconds / libSeconds;
}
BENCHMARK(NetBlockTransfer)->Arg(4)->Arg(64)->ArgName("block_KiB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

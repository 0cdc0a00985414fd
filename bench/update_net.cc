// The high-speed block transfer over TCP to the simulated printer on
// 127.30.250.1, unpaced: 16 MiB of firmware data (256 KiB in the smoke run)
// through the file writer, then the same exchange done by a plain socket
// with the same simulator in memory-writing mode: stop and wait, header,
// acknowledgement, data, acknowledgement, block after block.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "flashwriter/file_writer.h"
#include "flashwriter/files/firmware_file.h"
#include "memory_mode.h"
#include "net_front_end.h"
#include "net_status_responder.h"
#include "child_measure.h"
#include "net_bench_sim.h"
#include "update_bench_setup.h"

namespace {

using namespace updatebench;

constexpr const char* kAddress = "127.30.250.1";
constexpr uint8_t kIp[4] = {127, 30, 250, 1};
size_t TransferBytes() { return childmeasure::Smoke() ? (256u << 10) : (16u << 20); }

// The restart pauses after the transfer are not measured; keep them short.
const int g_waitScale = ::setenv("QVLNK_WAIT_SCALE", "0.05", 0);

// Seconds a plain socket takes for the same stop-and-wait exchange with the
// simulator: mode-in, then per block the header and its acknowledgement,
// the data and its acknowledgement. -1 when an answer is missing.
double StopAndWait(const TFirmwareFile& file) {
    const int fd = netbench::ConnectPlain(kAddress, 200);
    if (fd < 0) return -1;
    auto sendAll = [fd](const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    // One status reply: 31, status, 00.
    auto reply = [fd]() -> int {
        uint8_t r[3];
        size_t have = 0;
        while (have < 3) {
            ssize_t n = ::recv(fd, r + have, 3 - have, 0);
            if (n <= 0) return -1;
            have += static_cast<size_t>(n);
        }
        return r[0] == 0x31 && r[2] == 0 ? r[1] : -1;
    };
    timeval tv{5, 0};   // a printer that does not answer ends the exchange
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const uint8_t modeIn[] = {0x1C, 0x7C, 0x4D, 0xA0, 'M', 'O', 'D', 'E', 'I', 'N'};
    double secs = -1;
    const int in = sendAll(modeIn, sizeof modeIn) ? reply() : -2;
    if (in != 0x81) std::fprintf(stderr, "mode-in answered %d\n", in);
    if (in == 0x81) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        for (const REC_V2_ENTRY& e : file.pRecV2) {
            const int h = sendAll(e.Header, e.nHeaderLength) ? reply() : -2;
            // The end entry without data is answered at its header.
            if (h >= 0 && e.nDataLength == 0) continue;
            const int d = h >= 0 && sendAll(e.pData, e.nDataLength) ? reply() : -2;
            if (h < 0 || d < 0) {
                std::fprintf(stderr, "block answered %d / %d\n", h, d);
                ok = false;
                break;
            }
        }
        if (ok) secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    ::close(fd);
    return secs;
}

void NetBlockTransfer(benchmark::State& state) {
    (void)g_waitScale;
    double libBytes = 0, libSeconds = 0, rawSeconds = 0;
    size_t blocks = 0;
    for (auto _ : state) {
        qvsim::PrinterProfile profile = Printer();
        profile.extra["hs_block_size"] = std::to_string(state.range(0));
        profile.extra["flash_size"] = std::to_string(256u << 20);   // room for 16 MiB from 0x01000000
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
        std::string path = folder.Write("main.mot", WideFirmware(TransferBytes(), &data));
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
        // The same blocks again, by a plain socket (the printer is back in
        // normal mode after its restart).
        double raw = StopAndWait(file);
        if (raw <= 0) {
            state.SkipWithError("plain stop-and-wait exchange failed");
            return;
        }
        blocks = file.pRecV2.size();
        state.SetIterationTime(lib);
        libBytes += static_cast<double>(data);
        libSeconds += lib;
        rawSeconds += raw;
    }
    state.counters["lib_MiB_per_s"] = libBytes / libSeconds / (1 << 20);
    state.counters["plain_MiB_per_s"] = libBytes / rawSeconds / (1 << 20);
    state.counters["lib_to_plain"] = rawSeconds / libSeconds;
    state.counters["lib_ms_per_block"] = libSeconds * 1000 / static_cast<double>(blocks ? blocks : 1);
    state.counters["plain_ms_per_block"] = rawSeconds * 1000 / static_cast<double>(blocks ? blocks : 1);
    state.counters["data_MiB"] = libBytes / state.iterations() / (1 << 20);
}
BENCHMARK(NetBlockTransfer)->Arg(4)->Arg(64)->ArgName("block_KiB")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

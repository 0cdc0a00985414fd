// Firmware updates over a pty paced at 115200 bps 8N1 in both directions:
// firmware data per second in block mode and record by record as a fraction
// of the line rate (11520 bytes/s), and a whole update's wall time minus the
// fixed pauses, set against its transfer time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "api/burnix_entry.h"
#include "flashwriter/file_writer.h"
#include "flashwriter/files/firmware_file.h"
#include "negotiation.h"
#include "platform/clock.h"
#include "pty_front_end.h"
#include "support/callback_registry.h"
#include "update_bench_setup.h"

namespace {

using namespace updatebench;

constexpr uint32_t kLineBaud = 115200;
constexpr size_t kTransferBytes = 96 * 1024;
// The whole update: sizes of a small printer's firmware set.
constexpr size_t kRewriteBytes = 16 * 1024;
constexpr size_t kBootBytes = 64 * 1024;
constexpr size_t kMainBytes = 512 * 1024;

// The simulated printer on a pty paced like a 115200 bps line, mapped as COM1.
struct PacedPrinter {
    PacedPrinter() : model(Printer()), pty(model) {
        qvsim::LineSpeedState& line = model.Extension<qvsim::LineSpeedState>();
        line.baud = line.normalBaud = kLineBaud;
        line.onBaudChange = [this](uint32_t baud) {
            pty.SetPacing(baud);
            pty.SetInputPacing(baud);
        };
        pty.SetPacing(kLineBaud);
        pty.SetInputPacing(kLineBaud);
        ok = pty.Start(nullptr);
        map = folder.Write("devices.map", "COM1=" + pty.Path() + "\n");
        ::setenv("QVLNK_DEVICE_MAP", map.c_str(), 1);
        ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
    }
    Folder folder;
    qvsim::PrinterModel model;
    qvsim::PtyFrontEnd pty;
    std::string map;
    bool ok = false;
};

// One file written by the file writer at 115200 bps: the transfer's time
// is what the writer counts sending and waiting for acknowledgements.
void SerialTransfer(benchmark::State& state) {
    const int32_t lowSpeed = static_cast<int32_t>(state.range(0));
    double bytes = 0, seconds = 0;
    for (auto _ : state) {
        PacedPrinter sim;
        if (!sim.ok) {
            state.SkipWithError("no pty");
            return;
        }
        size_t data = 0;
        std::string path = sim.folder.Write("main.mot", Firmware('M', 0x42, "3.10", 0x200000, kTransferBytes, &data));
        TDebug debug;
        debug.SetLevel(0);
        TQVComm comm;
        comm.pDebug = &debug;
        comm.Setting.IF = IF_COM;
        comm.Setting.BaudRate = 7;
        comm.Setting.ByteSize = 8;
        comm.Setting.FlowControl = 1;
        comm.nSavedBaudRate = 7;
        comm.fLowSpeed = lowSpeed;
        comm.SetDefaultTimeouts();
        TFirmwareFile file(&debug);
        if (comm.Open() != 1 || ReadPrinterInfo(comm, 1, 1) != 1 || file.Load(path) != 0) {
            state.SkipWithError("printer not identified");
            return;
        }
        const int32_t w0 = comm.nWriteTime, r0 = comm.nReadTime;
        int32_t r = WriteFirmwareFile(comm, file);
        comm.Close();
        if (r != 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        double s = (comm.nWriteTime - w0 + comm.nReadTime - r0) / 1000.0;
        state.SetIterationTime(s);
        bytes += static_cast<double>(data);
        seconds += s;
    }
    state.counters["data_bytes_per_s"] = bytes / seconds;
    state.counters["line_fraction"] = bytes / seconds / kLineBytesPerSecond;
}
BENCHMARK(SerialTransfer)->Arg(0)->Arg(1)->ArgName("records")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string g_messages;
void QVLNK_CALLBACK Collect(const char* text) { g_messages += text; }

int32_t Counter(const std::string& label) {
    size_t at = g_messages.rfind(label);
    return at == std::string::npos ? -1 : std::atoi(g_messages.c_str() + at + label.size());
}

// burnix (its entry) updating rewrite, boot and main firmware at 115200 bps with the
// real pauses: wall time minus the time spent in the fixed pauses, minus the
// transfer, is the protocol's own overhead.
void SerialWholeUpdate(benchmark::State& state) {
    for (auto _ : state) {
        PacedPrinter sim;
        if (!sim.ok) {
            state.SkipWithError("no pty");
            return;
        }
        std::string r = sim.folder.Write("rewrite.mot", Firmware('R', 1, "R1.00", 0x100000, kRewriteBytes));
        std::string b = sim.folder.Write("boot.mot", Firmware('B', 0x65, "2.00", 0x010000, kBootBytes));
        std::string m = sim.folder.Write("main.mot", Firmware('M', 0x42, "3.10", 0x200000, kMainBytes));
        const char* argv[] = {"burnix", "-c1", "-b115200", r.c_str(), b.c_str(), m.c_str()};
        g_messages.clear();
        SetMessageCallback(&Collect);
        const uint64_t waited0 = qvplatform::WaitedMicros();
        auto t0 = std::chrono::steady_clock::now();
        int32_t rc = qvlnkapi_burnix_main(6, argv);   // what burnix runs
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double waits = (qvplatform::WaitedMicros() - waited0) / 1e6;
        SetMessageCallback(nullptr);
        const double transfer = (Counter("  Write Time        ") + Counter("  Read  Time        ")) / 1000.0;
        if (rc != 0 || transfer <= 0) {
            state.SkipWithError(("update failed: " + std::to_string(rc)).c_str());
            return;
        }
        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["fixed_waits_s"] = waits;
        state.counters["transfer_s"] = transfer;
        state.counters["overhead_s"] = wall - waits - transfer;
        state.counters["overhead_of_transfer"] = (wall - waits - transfer) / transfer;
    }
}
BENCHMARK(SerialWholeUpdate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

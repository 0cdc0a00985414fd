#include "flashwriter/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <vector>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "flashwriter/printer_commands.h"
#include "flashwriter/printer_reply.h"
#include "platform/clock.h"
#include "support/debug.h"
#include "support/printf_format.h"

namespace {

// Indexed by Setting.IF, so the order must follow the numbering of the IF_ kinds.
constexpr const char* kKindNames[] = {"Serial", "Parallel", "USB", "Ethernet", "USB PrinterClass",
                                      "PortHandler", "Line Relay Svc", "PortHandler R", "Line Relay SvcR"};

// Time-out words (read multiplier, read constant, write multiplier, write
// constant) of the DMA test for the first four kinds.
struct DmaTimeouts {
    uint32_t rm, rc, wm, wc;
};
// Setting.BaudRate is an index into this table, not a speed in bits per second: index 2 gives
// 240000. An index outside it takes kSerialDmaWriteOther.
constexpr uint32_t kSerialDmaWrite[] = {960000, 480000, 240000, 120000, 60000, 30000, 20000, 20000};
constexpr uint32_t kSerialDmaWriteOther = 2000;
constexpr DmaTimeouts kParallelDma{0, 0, 0, 10000};
constexpr DmaTimeouts kUsbDma{0, 10, 0, 10000};
constexpr DmaTimeouts kNetDma{50, 10000, 0, 10000};

// Rate of 64 KiB in t ms as kilobytes per second, in tenths.
constexpr int64_t kRateNumerator = 640000;

void Apply(TQVComm& comm, int32_t kind, const DmaTimeouts& t) {
    comm.Setting.ReadTimeoutMultiplier = t.rm;
    comm.Setting.ReadTimeoutConstant = t.rc;
    comm.Setting.WriteTimeoutMultiplier = t.wm;
    comm.Setting.WriteTimeoutConstant = t.wc;
    comm.Ports().SetCommSetting(kind, &comm.Setting);
}

void Print(TQVComm& comm, int32_t level, const char* fmt, ...) QV_PRINTF_FORMAT(3, 4);
void Print(TQVComm& comm, int32_t level, const char* fmt, ...) {
    if (!comm.pDebug) return;
    va_list ap;
    va_start(ap, fmt);
    comm.pDebug->VPrint(level, fmt, ap);
    va_end(ap);
}

// Sends the buffer and waits for one reply; the milliseconds taken, or -1
// when the reply is not a single byte.
int64_t TimedTransfer(TQVComm& comm, const std::vector<uint8_t>& buffer) {
    const uint64_t start = qvplatform::SteadyMillis();
    int32_t written = 0;
    comm.Send(buffer.data(), static_cast<int32_t>(buffer.size()), &written);
    PRINTER_REPLY r = ReadReply(comm);
    const int64_t t = static_cast<int64_t>(qvplatform::SteadyMillis() - start);
    return r.IsSingleByte() ? t : -1;
}

// The two rate lines; a time of 0 ms has no rate to show.
void LogRate(TQVComm& comm, const char* label, int64_t t) {
    Print(comm, 20, "  %s%ld ms\n", label, static_cast<long>(t));
    if (t <= 0) return;
    // 64 KB in t ms is 64 * 1000 / t KB/s, times 10 for the tenths: 3000 ms gives 213, shown as
    // 21.3. The few bytes of the ID query are not counted.
    const int64_t tenths = kRateNumerator / t;
    Print(comm, 20, "  %s%d.%d KB/s\n", label, static_cast<int>(tenths / 10), static_cast<int>(tenths % 10));
}

}  // namespace

void NullTest(TQVComm& comm, int32_t nSleepMs) {
    const int32_t kind = comm.Setting.IF;
    const char* name = (kind >= 0 && kind < static_cast<int32_t>(std::size(kKindNames))) ? kKindNames[kind] : "-";
    Print(comm, 20, "\n[NULL TEST]\n");
    Print(comm, 20, "  I/F               %s\n", name);
    Print(comm, 20, "  Sleep             %d ms\n", nSleepMs);
    // A negative pause becomes 0; cast to unsigned as it is, it would turn into a very long one.
    const uint32_t pause = nSleepMs > 0 ? static_cast<uint32_t>(nSleepMs) : 0;
    static const std::vector<uint8_t> zeros(kNullBlock, 0);
    auto send = [&] {
        int32_t written = 0;
        return comm.Send(zeros.data(), kNullBlock, &written) == 1 && written == kNullBlock;
    };
    const uint64_t start = qvplatform::SteadyMillis();
    // Serial gets two blocks with one pause between them. Other kinds get 32 blocks, 64 KiB, with
    // a pause after each, so a 10 ms sleep adds about 320 ms to the time shown. A failed or short
    // send ends the test with no Time line.
    if (kind == IF_COM) {
        if (!send()) return;
        qvplatform::SleepMs(pause);
        if (!send()) return;
    } else {
        for (int32_t i = 0; i < kNullBlocksOther; ++i) {
            if (!send()) return;
            qvplatform::SleepMs(pause);
        }
    }
    Print(comm, 20, "  Time              %ld ms\n", static_cast<long>(qvplatform::SteadyMillis() - start));
}

void DmaTest(TQVComm& comm) {
    comm.Drain();
    const int32_t baud = comm.Setting.BaudRate;
    const uint32_t serialWrite = (baud >= 0 && baud < static_cast<int32_t>(std::size(kSerialDmaWrite)))
                                     ? kSerialDmaWrite[baud]
                                     : kSerialDmaWriteOther;
    Apply(comm, IF_COM, {0, 10, 0, serialWrite});
    Apply(comm, IF_LPT, kParallelDma);
    Apply(comm, IF_USB, kUsbDma);
    Apply(comm, IF_NET, kNetDma);
    if (comm.Setting.IF == IF_NET) comm.nResponseTimeout = kDmaEthernetResponseSeconds;

    Print(comm, 20, "\n[DMA TEST]\n");
    std::vector<uint8_t> buffer(kDmaDataBytes, 0);
    buffer.insert(buffer.end(), std::begin(qvcmd::kPrinterId), std::end(qvcmd::kPrinterId));

    int32_t written = 0;
    comm.Send(qvcmd::kDmaMarker, sizeof qvcmd::kDmaMarker - 1, &written);
    const int64_t t1 = TimedTransfer(comm, buffer);
    if (t1 >= 0) LogRate(comm, "Normal            ", t1);

    comm.Send(qvcmd::kDmaMarker, sizeof qvcmd::kDmaMarker - 1, &written);
    comm.Send(qvcmd::kRasterHeader, sizeof qvcmd::kRasterHeader, &written);
    comm.Ctx().Wait(kDmaRasterSettleMs);
    const int64_t t2 = TimedTransfer(comm, buffer);
    if (t2 >= 0) {
        LogRate(comm, "GS v0             ", t2);
        if (t1 >= 0 && t2 > 0) {
            const int64_t ratio = t1 * 10 / t2;
            Print(comm, 20, "  Normal/GS v0      %d.%d \n", static_cast<int>(ratio / 10), static_cast<int>(ratio % 10));
        }
    }
}

#include "flashwriter/flash_protocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "flashwriter/printer_commands.h"
#include "flashwriter/printer_reply.h"
#include "flashwriter/result_codes.h"
#include "platform/clock.h"
#include "support/debug.h"

namespace {

constexpr int32_t kStatusLength = 3;
constexpr uint64_t kStatusWaitSliceMs = 100;
constexpr int32_t kPhaseModeOut = 2;
constexpr int32_t kPhaseReset = 3;
// Last index of kBaudText and kBaudRate, which must stay parallel and in rising order: Negotiate
// walks down from here, and BaudRateText uses it as its bound.
constexpr int32_t kMaxBaudIndex = 7;
constexpr int32_t kEchoLastPair = 254;

constexpr const char* kBaudText[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
constexpr uint32_t kBaudRate[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Seconds of the restart waits.
constexpr int32_t kModeOutSecondsNear = 5;    // serial, parallel, vendor USB
constexpr int32_t kModeOutSecondsOther = 10;
constexpr int32_t kResetSeconds = 5;
constexpr int32_t kResetSecondsNetE = 10;     // Ethernet boards whose product name starts with "E"
constexpr int32_t kResetSecondsNet = 15;
constexpr int32_t kResetSecondsQvk = 30;      // vendor USB "QV-K" printers
constexpr int32_t kResetSecondsMiddleware = 15;

template <size_t N>
int32_t SendCommand(TQVComm& comm, const uint8_t (&cmd)[N]) {
    return SendAll(comm, cmd, static_cast<int32_t>(N));
}

// The range test depends on the order of the IF_ constants, as does the one in WaitResetSeconds;
// renumbering them changes which ports match.
bool PollsWithPause(int32_t kind) { return kind >= IF_COM && kind <= IF_USBPRN; }

// A serial port flagged bQVCOMUSB counts as USB here. IF_USBPRN does not, although ExOpen switches
// between it and IF_USB.
bool IsUsbLike(const TQVComm& comm) {
    return comm.Setting.IF == IF_USB || (comm.Setting.IF == IF_COM && comm.bQVCOMUSB);
}

void TimedProgress(TQVComm& comm, int32_t phase, int32_t n) {
    for (int32_t i = 1; i <= n; ++i) {
        comm.Ctx().Progress(comm.nFileCount, comm.nFileNo, phase, i * 1000 / n);
        if (!CancellableWait(comm, kRestartStepMs)) return;
    }
}

uint8_t ParityCode(int32_t parity) {
    switch (parity) {
        case 1: return 0x03;
        case 2: return 0x02;
        default: return 0x01;
    }
}

}  // namespace

int32_t CancellableWait(TQVComm& comm, uint32_t ms) {
    constexpr uint32_t kSliceMs = 50;
    for (uint32_t waited = 0; waited < ms; waited += kSliceMs) {
        if (comm.Cancelled()) return 0;
        comm.Ctx().Wait(ms - waited < kSliceMs ? ms - waited : kSliceMs);
    }
    return comm.Cancelled() ? 0 : 1;
}

const char* BaudRateText(int32_t index) {
    return (index >= 0 && index <= kMaxBaudIndex) ? kBaudText[index] : kBaudText[4];
}

int32_t SendAll(TQVComm& comm, const void* pData, int32_t nLen) {
    int32_t written = 0;
    int32_t r = comm.Send(pData, nLen, &written);
    // A short write is a failure even when Send itself reports success; the rest is not sent
    // again.
    if (r == 1 && written == nLen) return 1;
    comm.Log(20, "  Error rSize %d\n", written);
    return 0;
}

// Collects exactly three bytes, however they are split over the reads, and then checks the header
// and the closing zero. The time limit covers the whole reply, not each byte, and is tested after
// a read, so that at least one read takes place.
uint8_t ReadStatus(TQVComm& comm, uint32_t nSeconds) {
    const uint64_t start = qvplatform::SteadyMillis();
    const uint64_t limit = static_cast<uint64_t>(nSeconds) * 1000;
    uint8_t status[kStatusLength] = {};
    int32_t have = 0;
    for (;;) {
        uint8_t piece[kStatusLength];
        int32_t got = 0;
        // Asks for no more than the bytes still lacking, so whatever follows the status stays in
        // the port for the next reader. Flow-control bytes mixed into the reply are dropped and do
        // not count towards the three.
        comm.Receive(piece, kStatusLength - have, &got);
        for (int32_t i = 0; i < got && have < kStatusLength; ++i)
            if (piece[i] != qvcmd::kXon && piece[i] != qvcmd::kXoff) status[have++] = piece[i];
        if (have == kStatusLength) break;
        const uint64_t elapsed = qvplatform::SteadyMillis() - start;
        if (elapsed >= limit || comm.Cancelled()) return qvcmd::kStatusNone;
        // Wait until bytes land (or the time is up) rather than a fixed pause;
        // in slices, so that a stop request is seen while the printer is silent.
        if (PollsWithPause(comm.Setting.IF)) comm.Log(30, " wait(1)");
        // Waits only after an empty read. The wait is the shorter of the time left and the slice:
        // with 40 ms left it is 40, not 100.
        if (got == 0) comm.WaitReceive(static_cast<uint32_t>(std::min<uint64_t>(limit - elapsed, kStatusWaitSliceMs)));
    }
    if (status[0] != qvcmd::kMemoryHeader || status[2] != 0x00) return qvcmd::kStatusMalformed;
    return status[1];
}

int32_t ModeIn(TQVComm& comm) {
    // Some port-handler ports switch the printer themselves: then only the
    // status it sends is taken (and not looked at).
    if (comm.Setting.IF == IF_PH) {
        bool switched = comm.Ports().GetPortInfo(IF_PH, nullptr) == 2;
        if (!switched) switched = comm.Ports().GetPortInfo(IF_PH, nullptr) == 1 && comm.Ports().SetCommSetting(IF_PH, nullptr) == 1;
        if (switched) {
            ReadStatus(comm, kModeInStatusSeconds);
            return 1;
        }
    }
    if (!SendCommand(comm, qvcmd::kModeIn)) return 0;
    return ReadStatus(comm, kModeInStatusSeconds) == qvcmd::kStatusAccepted ? 1 : 0;
}

// The result of Send is not used; whether the printer is back is decided by ExOpen, after the
// restart wait. Close comes before the settings change, so that the reopened port starts at the
// saved rate and not at one that Negotiate raised.
int32_t ModeOut(TQVComm& comm) {
    int32_t written = 0;
    comm.Send(qvcmd::kModeOut, sizeof qvcmd::kModeOut, &written);
    WaitModeOut(comm);
    if (comm.Close() == 0) return RC_APP_COMMUNICATION;
    comm.Setting.BaudRate = comm.nSavedBaudRate;
    comm.SetDefaultTimeouts();
    return ExOpen(comm) ? 1 : 0;
}

int32_t WaitModeOutSeconds(const TQVComm& comm) {
    const int32_t kind = comm.Setting.IF;
    return (kind == IF_COM || kind == IF_LPT || kind == IF_USB) ? kModeOutSecondsNear : kModeOutSecondsOther;
}

int32_t WaitResetSeconds(const TQVComm& comm) {
    const int32_t kind = comm.Setting.IF;
    int32_t n = kResetSeconds;
    if (kind == IF_NET) {
        // rfind with position 0 matches only at the start of the name, so an "E" further on does
        // not select the shorter wait.
        n = comm.NetInfo.szProductName.rfind("E", 0) == 0 ? kResetSecondsNetE : kResetSecondsNet;
    } else if (kind == IF_USB && comm.USBInfo.szUSBProductName.find("QV-K") != std::string::npos) {
        n = kResetSecondsQvk;
    }
    // Comes last and overrides the value chosen above for the port kinds from IF_PH to IF_LRS2.
    if (kind >= IF_PH && kind <= IF_LRS2) n = kResetSecondsMiddleware;
    return n;
}

void WaitModeOut(TQVComm& comm) { TimedProgress(comm, kPhaseModeOut, WaitModeOutSeconds(comm)); }

void WaitReset(TQVComm& comm) {
    int32_t n = WaitResetSeconds(comm);
    // Recognises the QV-K case by its number of seconds, which works because no other wait is 30.
    // Giving another kind 30 seconds would log this line for it too.
    if (n == kResetSecondsQvk) comm.Log(20, "USBInfo.ProductName.c_str() QV-K wait 30\n");
    TimedProgress(comm, kPhaseReset, n);
}

// The first drain removes stale input, and the second removes whatever the preamble brought in, so
// that the replies read below belong to the ID query. A single byte is the answer of normal mode,
// a block with the memory header that of memory-writing mode; both count as alive.
int32_t CommCheck(TQVComm& comm) {
    comm.Drain();
    if (comm.fPreModeIn == 1 && !SendCommand(comm, qvcmd::kPreModeIn)) return 0;
    if (!SendCommand(comm, qvcmd::kPreamble)) return 0;
    comm.Drain();
    if (!SendCommand(comm, qvcmd::kPrinterId)) return 0;
    // Replies of other shapes (statuses the printer sends on its own) are
    // skipped; a printer that never stops sending them counts as silent.
    for (int32_t i = 0; i < kCommCheckMaxReplies; ++i) {
        PRINTER_REPLY r = ReadReply(comm);
        if (r.IsNone()) return 0;
        if (r.IsSingleByte() || r.IsValueBlock(qvcmd::kMemoryHeader)) return 1;
    }
    return 0;
}

// Tries at least once, because the budget is looked at only after a failed attempt. On success the
// port is left open. Before it gives up on a silent printer it closes the port again.
int32_t ExOpen(TQVComm& comm) {
    const uint64_t start = qvplatform::SteadyMillis();
    auto expired = [&] { return qvplatform::SteadyMillis() - start >= kExOpenBudgetMs; };
    for (;;) {
        if (comm.Cancelled()) return 0;
        if (comm.Open() == 1) {
            if (CommCheck(comm) == 1) {
                comm.Log(20, "      ExOpen() true\n");
                return 1;
            }
            // A USB-like port counts as back once it opens, even when the ID query got no answer,
            // and it stays open.
            if (IsUsbLike(comm)) return 1;
            comm.Log(20, "      CommCheck() false\n");
            comm.Close();
            if (expired()) {
                comm.Log(20, "      ExOpen() false\n");
                return 0;
            }
            continue;
        }
        comm.Log(20, "      Open() false\n");
        // A restarting printer may be missing for a while, and a USB one
        // comes back as a new device whose rights the system sets anew; a
        // port we may not use otherwise stays so.
        if (expired() || (comm.LastOpenForbidden() && !IsUsbLike(comm))) {
            comm.Log(20, "      ExOpen() false\n");
            return 0;
        }
        comm.Log(30, " wait(500)");
        if (!CancellableWait(comm, kExOpenRetryMs)) return 0;
        // After a restart the printer may come back on the other USB driver.
        if (comm.Setting.IF == IF_USB) comm.Setting.IF = IF_USBPRN;
        else if (comm.Setting.IF == IF_USBPRN) comm.Setting.IF = IF_USB;
        // The port kind may just have changed, so the timeouts are set again before the next Open.
        comm.SetDefaultTimeouts();
    }
}

int32_t Negotiate(TQVComm& comm) {
    const int32_t current = comm.Setting.BaudRate;
    if (current == kMaxBaudIndex) return 1;
    const uint8_t parity = ParityCode(comm.Setting.Parity);
    int32_t agreed = -1;
    for (int32_t c = kMaxBaudIndex; c > current; --c) {
        const uint8_t request[qvcmd::kBaudRequestLength] = {
            qvcmd::kBaudRequestHead[0], qvcmd::kBaudRequestHead[1], qvcmd::kBaudRequestHead[2],
            static_cast<uint8_t>(kBaudRate[c] / 2400), parity, qvcmd::kBaudRequestTail[0],
            qvcmd::kBaudRequestTail[1]};
        if (!SendAll(comm, request, qvcmd::kBaudRequestLength)) return 0;
        uint8_t status = ReadStatus(comm, kBaudStatusSeconds);
        if (status == qvcmd::kStatusAccepted) {
            agreed = c;
            break;
        }
        if (status == qvcmd::kStatusRefused) continue;
        break;
    }
    if (agreed < 0) {
        comm.Log(20, "\n      Baud Rate     %s bps => %s bps\n", BaudRateText(current), BaudRateText(current));
        return 1;
    }
    comm.Setting.BaudRate = agreed;
    comm.SetDefaultTimeouts();
    comm.Log(30, " wait(1000)");
    comm.Ctx().Wait(kNegotiateSettleMs);

    for (int32_t j = 0; j <= kEchoLastPair; j += 2) {
        const uint8_t pair[2] = {static_cast<uint8_t>(j == 0 ? 1 : j), static_cast<uint8_t>(j + 1)};
        if (!SendAll(comm, pair, 2)) return 0;
        for (uint8_t expected : pair) {
            int32_t b = ReadRawReplyByte(comm);
            if (b != expected) {
                comm.Log(20, "  Echo %02X => %d\n", expected, b);
                return 0;
            }
        }
    }
    const uint8_t end = 0x00;
    if (!SendAll(comm, &end, 1)) return 0;
    ReadRawReplyByte(comm);
    comm.Log(20, "\n      Baud Rate     %s bps => %s bps\n", BaudRateText(current), BaudRateText(agreed));
    return 1;
}

// The two flags say different things: *pfVer10 that the printer named a version 1.x, *pfHsInfo
// that it replied at all. Silence leaves both at 0 and still returns 1, so an older dialogue can
// go on without high-speed writing.
int32_t ReadHsVersion(TQVComm& comm, int32_t* pfVer10, int32_t* pfHsInfo) {
    comm.Log(20, "\n");
    *pfVer10 = 0;
    *pfHsInfo = 0;
    if (!SendCommand(comm, qvcmd::kHsVersion)) return kHsSendFailed;
    PRINTER_REPLY r = ReadReply(comm);
    if (r.IsBlock() && r.nLen == 4 && r.Data[0] == qvcmd::kMemoryHeader && r.Data[1] == '1' && r.Data[3] == 0x00) {
        comm.Log(20, "  HighSpeed Verson  1.%c\n", r.Data[2]);
        *pfVer10 = 1;
        *pfHsInfo = 1;
        return 1;
    }
    if (r.IsBlock() && r.nLen == 2 && r.Data[0] == qvcmd::kMemoryHeader && r.Data[1] == 0x00) {
        comm.Log(20, "  HighSpeed Verson  None\n");
        *pfHsInfo = 1;
        return 1;
    }
    if (r.IsNone()) {
        comm.Log(20, "  HighSpeed Verson  -\n");
        return 1;
    }
    comm.Log(20, "  HighSpeed Verson  %c.%c Error\n", r.nLen > 1 ? r.Data[1] : ' ', r.nLen > 2 ? r.Data[2] : ' ');
    *pfHsInfo = 1;
    return 0;
}

int32_t ReadHsBlockSize(TQVComm& comm, int32_t* pnBytes) {
    *pnBytes = 0;
    if (!SendCommand(comm, qvcmd::kHsBlockSize)) return kHsSendFailed;
    PRINTER_REPLY r = ReadReply(comm);
    if (r.IsNone()) {
        comm.Log(20, "  HS Block Size     %d\n", 0);
        return kHsNoReply;
    }
    // Callers of this test must check nLen first, as the condition below does by its order of
    // terms.
    auto digit = [&](int32_t i) { return r.Data[i] >= '0' && r.Data[i] <= '9'; };
    if (r.IsBlock() && (r.nLen == 3 || r.nLen == 4) && r.Data[0] == qvcmd::kMemoryHeader &&
        r.Data[r.nLen - 1] == 0x00 && digit(1) && (r.nLen == 3 || digit(2))) {
        // The digits are kilobytes: a block 31h '1' '6' 00h gives n = 16 and 16384 bytes.
        // Well-formed numbers that are not a power of two up to 64, such as 12, give 0 and leave
        // *pnBytes at 0.
        int32_t n = r.Data[1] - '0';
        if (r.nLen == 4) n = n * 10 + (r.Data[2] - '0');
        if (n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32 || n == 64) {
            *pnBytes = n * 1024;
            comm.Log(20, "  HS Block Size     %dKB %d\n", n, *pnBytes);
            return 1;
        }
        return 0;
    }
    comm.Log(20, "  HS Block Size     %d\n", 0);
    return 0;
}

// Fails only when the query cannot be sent. An empty, missing or odd reply keeps the default of 1;
// the letters E and W, in either case, turn it to 0.
int32_t ReadHsBootCheck(TQVComm& comm, int32_t* pnHsBootCheck) {
    *pnHsBootCheck = 1;
    if (!SendCommand(comm, qvcmd::kHsBootCheck)) return 0;
    PRINTER_REPLY r = ReadReply(comm);
    if (r.IsValueBlock(qvcmd::kMemoryHeader)) {
        const char c = static_cast<char>(r.Data[1]);
        *pnHsBootCheck = (c == 'E' || c == 'W' || c == 'e' || c == 'w') ? 0 : 1;
        comm.Log(20, "  HS Boot Check     %d (%c Boot)\n", *pnHsBootCheck, c);
    } else if (r.IsBlock() && r.nLen == 2 && r.Data[0] == qvcmd::kMemoryHeader && r.Data[1] == 0x00) {
        comm.Log(20, "  HS Boot Check     %d (31h 00h)\n", *pnHsBootCheck);
    } else if (r.IsNone()) {
        comm.Log(20, "  HS Boot Check     %d (None)\n", *pnHsBootCheck);
    } else {
        comm.Log(20, "  HS Boot Check     %d (Error)\n", *pnHsBootCheck);
    }
    return 1;
}

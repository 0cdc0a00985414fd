#include "comm/qvcomm.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "comm/port_name.h"
#include "comm/engine_context.h"
#include "comm/port_table.h"
#include "comm/qvlnk.h"
#include "platform/clock.h"
#include "platform/device_names.h"
#include "support/debug.h"
#include "support/zlib_binder.h"

namespace {

constexpr int32_t kDrainPasses = 10;
constexpr uint32_t kDrainPauseMs = 100;
constexpr int32_t kDrainChunk = 1024;

// Serial write time-out constant by baud-rate index at rest.
uint32_t SerialWriteTimeout(int32_t baud) {
    if (baud == 0 || baud == 1) return 8000;
    if (baud == 2) return 4000;
    return 2000;
}

// Per-KiB serial write time-out by baud-rate index for large transfers.
uint32_t SerialTransferTimeoutPerK(int32_t baud) {
    switch (baud) {
        case 0: return 16000;
        case 1: return 8000;
        case 2: return 4000;
        case 3: return 2000;
        default: return 1000;
    }
}

}  // namespace

TQVComm::TQVComm() : TQVComm(ClassicContext()) {}

TPortTable& TQVComm::Ports() const { return m_ctx.Ports; }

TQVComm::TQVComm(TEngineContext& ctx) : m_ctx(ctx) {
    pZlib = std::make_unique<TZlibBinder>();
    Setting.IF = IF_COM;
    Setting.Synchro = 1;
    Setting.ComPort = 0;
    Setting.BaudRate = 4;
    Setting.ByteSize = 8;
    Setting.Parity = 0;
    Setting.StopBit = 0;
    Setting.FlowControl = 0;
    Setting.LptPort = 0;
    Setting.UsbPort = 0;
    Setting.UsbDevice = 0;
    Setting.IP[0] = 192;
    Setting.IP[1] = 168;
    Setting.IP[2] = 192;
    Setting.IP[3] = 168;
    Setting.ReadTimeoutMultiplier = 0;
    Setting.ReadTimeoutConstant = 0;
    Setting.WriteTimeoutMultiplier = 0;
    Setting.WriteTimeoutConstant = SerialWriteTimeout(Setting.BaudRate);
    bQVCOMUSB = 0;

    Ports().Init(nullptr);
    for (int32_t k = 0; k < QV_KIND_COUNT; ++k) Ports().Create(k);

    ApplyTimeouts(0, 0, 0, 0, 2000);
    ApplyTimeouts(1, 50, 100, 0, 2000);
    ApplyTimeouts(2, 0, 0, 0, 2000);
    for (int32_t k = 3; k < QV_KIND_COUNT; ++k) ApplyTimeouts(k, 50, 100, 0, 2000);

    nResponseTimeout = 2;
}

TQVComm::~TQVComm() {
    // The transports outlive this manager when another one exists; they must
    // not keep a log that may go with it.
    for (int32_t k = 0; k < QV_KIND_COUNT; ++k) {
        TQVLNK* p = Ports().Get(k);
        if (p && pDebug && p->GetDebug() == pDebug) p->SetDebug(nullptr);
    }
    for (int32_t k = QV_KIND_COUNT - 1; k >= 0; --k) Ports().Delete(k);
    Ports().Term();
}

void TQVComm::ApplyTimeouts(int32_t kind, uint32_t rm, uint32_t rc, uint32_t wm, uint32_t wc) {
    Setting.ReadTimeoutMultiplier = rm;
    Setting.ReadTimeoutConstant = rc;
    Setting.WriteTimeoutMultiplier = wm;
    Setting.WriteTimeoutConstant = wc;
    Ports().SetCommSetting(kind, &Setting);
}

void TQVComm::Log(int32_t level, const char* fmt, ...) {
    if (!pDebug) return;
    va_list ap;
    va_start(ap, fmt);
    pDebug->VPrint(level, fmt, ap);
    va_end(ap);
}

TQVLNK* TQVComm::Transport() {
    TQVLNK* p = Ports().Get(Setting.IF);
    if (p && p->GetDebug() != pDebug) p->SetDebug(pDebug);
    return p;
}

void TQVComm::TakeFailure(TQVLNK* p) {
    if (!p) return;
    p->LogPendingFailure();
    // The serial is read before the reason: a failure landing between the two is copied now and
    // once more on the next call, but never missed.
    uint32_t serial = p->FailureSerial();
    if (serial == m_failureSerial) return;
    m_failureSerial = serial;
    p->GetLastFailure(&m_lastReason, &m_lastFailure);
}

bool TQVComm::LastOpenMissing() const { return m_lastOpenFailed && qvplatform::PlatformErrorIsMissing(m_lastFailure); }

bool TQVComm::LastOpenForbidden() const {
    return m_lastOpenFailed && qvplatform::PlatformErrorIsForbidden(m_lastFailure);
}

int32_t TQVComm::SetDefaultTimeouts() {
    // The serial constant follows the baud index at the time of the call (index 2 gives 4000 ms),
    // so a later change of BaudRate needs another call.
    ApplyTimeouts(0, 0, 10, 0, SerialWriteTimeout(Setting.BaudRate));
    ApplyTimeouts(1, 0, 0, 0, 2000);
    ApplyTimeouts(2, 0, 10, 0, 2000);
    for (int32_t k = 3; k < QV_KIND_COUNT; ++k) ApplyTimeouts(k, 50, 100, 0, 2000);
    return 1;
}

int32_t TQVComm::SetTransferTimeouts(uint32_t nBytes) {
    // Whole KiB with a floor of 2: 5000 bytes give k = 4, which at baud index 4 makes a serial
    // write time-out of 4000 ms.
    uint32_t k = std::max<uint32_t>(nBytes / 1024, 2);
    // Saturate rather than wrap: a wrapped product would be a short time-out.
    uint64_t serial = static_cast<uint64_t>(k) * SerialTransferTimeoutPerK(Setting.BaudRate);
    // The cap can be reached: the largest k is 4194303, and at 16000 ms per KiB the product needs
    // more than 32 bits.
    ApplyTimeouts(0, 0, 10, 0, static_cast<uint32_t>(std::min<uint64_t>(serial, UINT32_MAX)));
    ApplyTimeouts(1, 0, 0, 0, 10000);
    ApplyTimeouts(2, 0, 10, 0, 10000);
    ApplyTimeouts(3, 50, 10000, 0, 10000);
    for (int32_t kind = 4; kind < QV_KIND_COUNT; ++kind) ApplyTimeouts(kind, 50, 100, 0, 2000);
    return 1;
}

int32_t TQVComm::Open() {
    Log(TDebug::kSettings, "  IF                %d\n", Setting.IF);
    Log(TDebug::kSettings, "  Synchro           %d\n", Setting.Synchro);
    Log(TDebug::kSettings, "  ComPort           %d\n", Setting.ComPort);
    Log(TDebug::kSettings, "  BaudRate          %d\n", Setting.BaudRate);
    Log(TDebug::kSettings, "  ByteSize          %d\n", Setting.ByteSize);
    Log(TDebug::kSettings, "  Parity            %d\n", Setting.Parity);
    Log(TDebug::kSettings, "  StopBit           %d\n", Setting.StopBit);
    Log(TDebug::kSettings, "  FlowControl       %d\n", Setting.FlowControl);
    Log(TDebug::kSettings, "  LptPort           %d\n", Setting.LptPort);
    Log(TDebug::kSettings, "  UsbPort           %d\n", Setting.UsbPort);
    Log(TDebug::kSettings, "  UsbDevice         %d\n", Setting.UsbDevice);
    for (int i = 0; i < 4; ++i) Log(TDebug::kSettings, "  IP[%d]             %d\n", i, static_cast<unsigned>(Setting.IP[i]));

    if (Setting.IF == IF_COM) {
        bQVCOMUSB = 0;
        std::string name = "COM" + std::to_string(Setting.ComPort + 1);
        // The same target the serial transport opens (spooler captures skipped).
        std::string target = ResolvePortTarget(name);
        if (!target.empty()) {
            std::string t = target.substr(0, 511);
            std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
            if (t.find("vnxcm") != std::string::npos) {
                bQVCOMUSB = 1;
                fNegotiation = 0;
            }
        }
        Log(TDebug::kDetails, "\n  bQVCOMUSB         %d\n", bQVCOMUSB);
    }
    m_lastReason.clear();
    m_lastFailure = {};
    m_lastOpenFailed = false;
    TQVLNK* p = Transport();
    if (p) {
        p->ForgetFailure();
        m_failureSerial = p->FailureSerial();
    }
    int32_t r = Ports().Open(Setting.IF);
    TakeFailure(p);
    m_lastOpenFailed = r != 1 && !m_lastReason.empty();
    return r;
}

int32_t TQVComm::Send(const void* pData, int32_t nLen, int32_t* pWritten) {
    int32_t written = 0;
    TQVLNK* p = Transport();
    int32_t r = Ports().Write(Setting.IF, 0, pData, nLen, &written);
    TakeFailure(p);
    if (pWritten) *pWritten = written;
    if (r != -1 && pDebug && written > 0) pDebug->Trace(pData, written, 1);
    return r;
}

int32_t TQVComm::Receive(void* pBuf, int32_t nLen, int32_t* pRead) {
    int32_t got = 0;
    TQVLNK* p = Transport();
    int32_t r = Ports().Read(Setting.IF, pBuf, nLen, &got);
    TakeFailure(p);
    if (pRead) *pRead = got;
    if (r != -1 && pDebug && got > 0) pDebug->Trace(pBuf, got, 0);
    return r;
}

int32_t TQVComm::WaitReceive(uint32_t ms) {
    TQVLNK* p = Ports().Get(Setting.IF);
    if (p) return p->WaitRecv(ms);
    if (ms > 0) qvplatform::SleepMs(1);
    return 0;
}

int32_t TQVComm::Close() {
    TQVLNK* p = Transport();
    int32_t r = Ports().Close(Setting.IF);
    TakeFailure(p);
    return r;
}

int32_t TQVComm::ResetDevice() {
    TQVLNK* p = Transport();
    int32_t r = Ports().ResetDevice(Setting.IF);
    TakeFailure(p);
    return r;
}

int32_t TQVComm::Drain() {
    uint8_t buf[kDrainChunk];
    int32_t passes = Setting.IF == IF_PH ? 2 * kDrainPasses : kDrainPasses;
    for (int32_t i = 0; i < passes; ++i) {
        m_ctx.Wait(kDrainPauseMs);
        int32_t got = 0;
        Receive(buf, kDrainChunk, &got);
    }
    return 1;
}

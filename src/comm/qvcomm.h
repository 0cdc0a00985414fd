// TQVComm: the communication manager of one printer connection. Holds the
// settings record at its head, hands per-kind time-outs to the transports,
// and moves bytes through the port table with a traffic trace. It also
// carries the firmware writer's state (the engine section below).
#pragma once
#include <cstdint>
#include <memory>
#include <atomic>
#include <string>

#include "comm/if_info.h"
#include "platform/last_error.h"
#include "qvlnkapi.h"
#include "support/printf_format.h"

class TDebug;
class TEngineContext;
class TPortTable;
class TQVLNK;
class TZlibBinder;

class TQVComm {
public:
    // A manager on ctx's port table (the context outlives it). Without one:
    // the classic exports' context.
    explicit TQVComm(TEngineContext& ctx);
    TQVComm();
    ~TQVComm();

    TEngineContext& Ctx() const { return m_ctx; }
    TPortTable& Ports() const;
    TQVComm(const TQVComm&) = delete;
    TQVComm& operator=(const TQVComm&) = delete;

    int32_t SetDefaultTimeouts();
    int32_t SetTransferTimeouts(uint32_t nBytes);
    int32_t Open();
    int32_t Send(const void* pData, int32_t nLen, int32_t* pWritten);
    int32_t Receive(void* pBuf, int32_t nLen, int32_t* pRead);
    // Waits up to ms for bytes that Receive can deliver, waking when they
    // land (a transport without such a wait pauses 1 ms). 1 when some may
    // be there, 0 on time-out. For loops that look again until a deadline.
    int32_t WaitReceive(uint32_t ms);
    int32_t Close();
    int32_t ResetDevice();
    int32_t Drain();
    // The machine's printer ports as lines at level 10 of pDebug (port_listing.cc).
    int32_t FindPort();
    // Only the middleware transports' ports.
    int32_t FindRemotePort();

    // Why the connection's last operation failed, as its transport told it
    // ("open /dev/ttyUSB0: Permission denied"); empty when none failed
    // since the last Open began.
    const std::string& LastReason() const { return m_lastReason; }
    // The OS's record behind LastReason (code 0 for a reason of our own).
    const qvplatform::PlatformError& LastFailure() const { return m_lastFailure; }
    // True when the last Open failed because the device is missing or
    // forbidden: trying again at once cannot help (a device that may still
    // appear, after a restart, is the caller's to wait for).
    bool LastOpenMissing() const;
    bool LastOpenForbidden() const;

    // A firmware-writer run stops at its next check once this flag (owned by
    // whoever runs it; set from any thread or a signal handler) is nonzero.
    const std::atomic<int32_t>* pCancel = nullptr;
    bool Cancelled() const { return pCancel && pCancel->load(std::memory_order_relaxed) != 0; }

    // The settings head, copied whole from the caller of QVLNK_Open.
    COMM_SETTING Setting{};

    USB_IF_INFO USBInfo;
    NET_IF_INFO NetInfo;
    int32_t bQVCOMUSB = 0;
    int32_t nResponseTimeout = 2;   // seconds, for the response reader
    int32_t fNegotiation = 0;
    TDebug* pDebug = nullptr;
    // zlib entry points for compressed NV graphics; built first, destroyed with the manager.
    std::unique_ptr<TZlibBinder> pZlib;

    // ---- firmware writer state (set up by the engine) ----
    // Run progress and switches.
    int32_t nFileCount = 0;         // firmware files of the run, for progress
    int32_t nFileNo = 0;            // 1-based file being written; 0 outside writing
    int64_t nStartTime = 0;         // run start, whole seconds
    int32_t nWriteTime = 0;         // ms sending
    int32_t nReadTime = 0;          // ms waiting for acknowledgements
    int32_t nConstTime = 0;         // ms otherwise
    int32_t fStepProgress = 1;      // step progress texts on
    int32_t fNoInfo03Check = 0;
    int32_t fNoPrinterIDCheck = 0;
    int32_t nSavedBaudRate = 4;     // baud index to return to after memory-writing mode
    int32_t fLowSpeed = 0;          // record by record even when blocks are possible
    int32_t fPreModeIn = 0;         // pre-mode-in before each identification

    // Identification results ("value when not read" as initialiser).
    uint8_t bNormalPrinterID = 0;
    int32_t nNormalPrinterID36 = 0;
    uint8_t bMemoryPrinterID = 0;
    int32_t nMemoryPrinterID36 = 0;
    std::string szMainVersion;
    uint8_t bMainVersionID = 0;
    std::string szPrinterName;
    std::string szSerialNumber;
    uint8_t bPrinterTypeID = 255;
    std::string szLanguage;
    uint8_t bBootVersionID = 0;
    std::string szBootVersion;

    // High-speed writing information.
    int32_t FIsVer10 = 0;
    int32_t FnBlockSize = 0;
    int32_t nHsBootCheck = 1;

    // Prints to pDebug at `level`; nothing without a debug log.
    void Log(int32_t level, const char* fmt, ...) QV_PRINTF_FORMAT(3, 4);

private:
    // Hands the head to kind k's SetCommSetting with these time-out words.
    void ApplyTimeouts(int32_t kind, uint32_t rm, uint32_t rc, uint32_t wm, uint32_t wc);
    // The transport of IF, told which debug log is ours; null when none.
    TQVLNK* Transport();
    // After a call into the transport: tells what its threads noted and
    // takes a new failure reason.
    void TakeFailure(TQVLNK* p);

    TEngineContext& m_ctx;
    std::string m_lastReason;
    qvplatform::PlatformError m_lastFailure;
    uint32_t m_failureSerial = 0;
    bool m_lastOpenFailed = false;
};

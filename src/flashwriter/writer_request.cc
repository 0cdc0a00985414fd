#include "flashwriter/writer_request.h"

#include <cstring>

#include "comm/qvcomm.h"
#include "support/debug.h"

namespace {

// TDebug::SetMode codes of the display switches.
constexpr int32_t kNoShowPrintf = 10;
constexpr int32_t kNoShowComm = 11;
constexpr int32_t kNoSavePrintf = 12;
constexpr int32_t kNoSaveComm = 13;

bool IsMiddleware(int32_t kind) { return kind >= IF_PH && kind <= IF_LRS2; }

}  // namespace

void ApplyWriterRequest(const WRITER_REQUEST& request, TQVComm& comm, TDebug& debug, HISTORY_FILE& history) {
    const WRITER_PORT& port = request.Port;
    COMM_SETTING& s = comm.Setting;
    s.IF = port.nInterface;
    s.ComPort = port.nComPort;
    s.LptPort = port.nLptPort;
    s.UsbPort = port.nUsbPort;
    std::memcpy(s.IP, port.IP, sizeof s.IP);
    s.BaudRate = port.nBaudIndex;
    s.Parity = port.nParity;
    if (IsMiddleware(port.nInterface)) s.Synchro = 1;
    comm.nSavedBaudRate = port.nBaudIndex;
    comm.fNegotiation = request.fNegotiation;
    comm.fLowSpeed = request.fLowSpeed;
    comm.fNoInfo03Check = request.fNoInfo03Check;
    comm.fNoPrinterIDCheck = request.fNoPrinterIDCheck;
    comm.fStepProgress = request.Log.fStepProgress;

    const WRITER_LOG& log = request.Log;
    if (log.nLevel >= 0) debug.SetLevel(log.nLevel);
    if (log.nTraceMode != 0) debug.SetMode(1, log.nTraceMode);
    if (log.fNoShowPrintf) debug.SetMode(0, kNoShowPrintf);
    if (log.fNoShowComm) debug.SetMode(0, kNoShowComm);
    if (log.fNoSavePrintf) debug.SetMode(0, kNoSavePrintf);
    if (log.fNoSaveComm) debug.SetMode(0, kNoSaveComm);
    if (log.fNoHistory && history.fp) {
        // The history this run opened is closed and removed.
        std::fclose(history.fp);
        history.fp = nullptr;
        if (!history.szPath.empty()) std::remove(history.szPath.c_str());
    }
    if (log.fNoLogFile && debug.fpLog) {
        // The log's own file is closed; no other file is touched.
        std::fclose(debug.fpLog);
        debug.fpLog = nullptr;
    }

    if (port.fEitherUsbDriver && port.nInterface == IF_USB) {
        // The maker's driver when its port opens; the run opens it again
        // when it needs it.
        if (comm.Open() == 1) comm.Close();
        else s.IF = IF_USBPRN;
    }
}

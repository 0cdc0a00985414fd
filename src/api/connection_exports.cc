// The connection exports: thin shells over g_QVComm and the port table.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/export_guard.h"
#include "api/globals.h"
#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "qvlnkapi.h"
#include "support/debug.h"

namespace {
// As an int32_t this is -2147483648, which keeps a failed creation apart from the 0 that
// QVLNK_Open gives for a null setting, IF -1, a busy call or an exception.
constexpr int32_t kOpenObjectsFailed = static_cast<int32_t>(0x80000000u);
constexpr int32_t kConnectionLevel = 30;
constexpr uint32_t kNetFlowPauseMs = 500;
constexpr uint32_t kUsbFlowRetryPauseMs = 100;
constexpr int kUsbFlowAttempts = 3;

}  // namespace

extern "C" {

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Open(const COMM_SETTING* pSetting) {
    return ClassicExportGuard(0, [&]() -> int32_t {
        if (!pSetting) return 0;
        // Both are attempted; what was made stays in place on failure.
        const bool comm = EnsureGlobalComm();
        const bool debug = EnsureGlobalDebug();
        if (!comm || !debug) {
            std::fprintf(stderr, "g_QVComm = NULL %" PRIxPTR "\n", reinterpret_cast<uintptr_t>(g_QVComm));
            std::fprintf(stderr, "g_Debug = NULL %" PRIxPTR "\n", reinterpret_cast<uintptr_t>(g_Debug));
            return kOpenObjectsFailed;
        }
        g_Debug->SetLevel(kConnectionLevel);
        // QVLNK_Close deletes g_QVComm but leaves g_Debug, so a newly made connection object has
        // to be given the pointer on each open.
        g_QVComm->pDebug = g_Debug;
        // A second open names the printer the caller now wants: the port of
        // the first is closed, so no byte goes on to a printer not asked for.
        if (PortGetIsOpen(g_QVComm->Setting.IF) == 1) {
            g_Debug->Print(kConnectionLevel, "  closing the open connection (IF %d) before the new open\n",
                           g_QVComm->Setting.IF);
            // Has to come before the copy below: Setting still describes the old port here, and
            // afterwards it describes the new one.
            g_QVComm->Close();
        }
        std::memcpy(&g_QVComm->Setting, pSetting, sizeof(COMM_SETTING));
        // Nothing is opened for -1, but by now the old port is closed and the stored record
        // replaced.
        if (g_QVComm->Setting.IF == -1) return 0;
        g_QVComm->SetDefaultTimeouts();
        return g_QVComm->Open();
    });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Close(void) {
    return ClassicExportGuard(0, []() -> int32_t {
        if (!g_QVComm) return 0;
        g_QVComm->Close();
        delete g_QVComm;
        // With the pointer null the other exports here answer 0, a second QVLNK_Close included,
        // until EnsureGlobalComm makes a new object.
        g_QVComm = nullptr;
        return 1;
    });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Write(const void* pData, int32_t nLen, int32_t* pWritten) {
    return ClassicExportGuard(0, [&]() -> int32_t {
        if (!g_QVComm || !pWritten) return 0;
        if (!pData && nLen > 0) return 0;
        return g_QVComm->Send(pData, nLen, pWritten);
    });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetIsOpen(void) {
    return ClassicExportGuard(0, []() -> int32_t { return g_QVComm ? PortGetIsOpen(g_QVComm->Setting.IF) : 0; });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetIsOnLine(void) {
    return ClassicExportGuard(0, []() -> int32_t { return g_QVComm ? PortGetIsOnLine(g_QVComm->Setting.IF) : 0; });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_SetNoFlow(int32_t bNoFlow) {
    return ClassicExportGuard(0, [&]() -> int32_t {
        if (!g_QVComm) return 0;
        const int32_t kind = g_QVComm->Setting.IF;
        if (bNoFlow == 1) {
            int32_t r = PortSetNoFlow(kind, 1);
            // On the network the pause follows the switch to 1 and precedes the switch back to 0,
            // so whatever is sent between the two calls has 500 ms on either side.
            if (kind == IF_NET) qvplatform::Wait(kNetFlowPauseMs);
            return r;
        }
        if (bNoFlow != 0) return 0;
        if (kind == IF_NET) qvplatform::Wait(kNetFlowPauseMs);
        int32_t r = PortSetNoFlow(kind, 0);
        if (kind == IF_USB || kind == IF_USBPRN) {
            // Starts at 1 because the call above was the first attempt: a port that keeps
            // answering 0 is asked three times, with 200 ms of waiting in total.
            for (int attempt = 1; attempt < kUsbFlowAttempts && r == 0; ++attempt) {
                qvplatform::Wait(kUsbFlowRetryPauseMs);
                r = PortSetNoFlow(kind, 0);
            }
        }
        return r;
    });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Terminate(void) {
    return ClassicExportGuard(0, []() -> int32_t {
        if (!g_QVComm) return 0;
        // Goes through the kinds from IF_LRS2 down to IF_COM, not just the one in Setting. The
        // connection object stays, so QVLNK_Close is still needed to free it.
        for (int32_t k = IF_LRS2; k >= IF_COM; --k) PortTerminate(k);
        return 1;
    });
}

}  // extern "C"

// The memory-reader exports: each builds the global connection from a port
// designation, opens the port, runs one reader and tears the connection
// down again, whatever it found at the start.
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "api/export_guard.h"
#include "api/globals.h"
#include "api/port_designation.h"
#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "flashwriter/flash_protocol.h"
#include "platform/event_pump.h"
#include "platform/file_access.h"
#include "qvlnkapi.h"
#include "readers/customize_value_reader.h"
#include "readers/keycode_reader.h"
#include "readers/nv_graphics_reader.h"
#include "support/callback_registry.h"
#include "support/debug.h"

namespace {

constexpr int32_t kUnusable = -1;
constexpr int32_t kReaderDebugLevel = 30;
constexpr int32_t kProgressStart = 0;
constexpr int32_t kProgressDone = 1000;

void Print(const char* szText) {
    std::fputs(szText, stdout);
    std::fflush(stdout);
}

// The global objects, made when missing, at the debug level of the readers.
// False when they cannot be made (nothing is left behind then).
bool SetUpGlobals() {
    if (!EnsureGlobalComm()) return false;
    if (!EnsureGlobalDebug()) {
        delete g_QVComm;
        g_QVComm = nullptr;
        return false;
    }
    g_Debug->SetLevel(kReaderDebugLevel);
    g_QVComm->pDebug = g_Debug;
    return true;
}

// Both globals end null, also when they were there before the call.
void TearDownGlobals() {
    if (g_QVComm) {
        PortTerminate(IF_LRS);
        PortTerminate(IF_LRS2);
        delete g_QVComm;
        g_QVComm = nullptr;
    }
    delete g_Debug;
    g_Debug = nullptr;
}

enum class OpenOutcome { Open, Unusable, Failed };

// The settings from the designation, the port opened, the
// identification fields emptied.
OpenOutcome OpenFromDesignation(const PORT_DESIGNATION& port, bool bTellOpen) {
    TQVComm& comm = *g_QVComm;
    if (!DesignationToSetting(port, &comm.Setting)) {
        g_Debug->Print(kReaderDebugLevel, "  port designation kind %d \"%s\" unusable\n", port.nPortType,
                       LowerPortName(port).c_str());
        return OpenOutcome::Unusable;
    }
    comm.SetDefaultTimeouts();
    if (comm.Open() != 1) {
        if (bTellOpen) Print("Port Open Error!\n");
        return OpenOutcome::Failed;
    }
    if (bTellOpen) Print("Open Success!!!\n");
    comm.szPrinterName.clear();
    comm.szMainVersion.clear();
    comm.szSerialNumber.clear();
    comm.szLanguage.clear();
    comm.bNormalPrinterID = 0;
    comm.nNormalPrinterID36 = 0;
    return OpenOutcome::Open;
}

// The common sequence around one reader. `prepare` runs before the port is
// set up (false: result -1, nothing opened); `read` runs on the open port
// and returns the export's result; a non-zero result closes the port first.
template <typename Prepare, typename Read>
int32_t RunReader(const PORT_DESIGNATION& port, bool bTellOpen, bool bCommCheck, Prepare&& prepare, Read&& read) {
    if (!SetUpGlobals()) {
        TearDownGlobals();
        return 0;
    }
    if (!prepare()) {
        TearDownGlobals();
        return kUnusable;
    }
    int32_t result = 0;
    switch (OpenFromDesignation(port, bTellOpen)) {
        case OpenOutcome::Unusable:
            result = kUnusable;
            break;
        case OpenOutcome::Failed:
            result = 0;
            break;
        case OpenOutcome::Open:
            if (bCommCheck) CommCheck(*g_QVComm);
            result = read(*g_QVComm);
            if (result != 0) {
                ReportPlainProgress(kProgressDone);
                g_QVComm->Close();
            }
            break;
    }
    TearDownGlobals();
    return result;
}

bool KeyCodeChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
}

int32_t NVGraphicsToBMP(const PORT_DESIGNATION* pPort, char kc1, char kc2, const char* pszFileName, char cMode) {
    if (!pPort || !pszFileName || !KeyCodeChar(kc1) || !KeyCodeChar(kc2)) return 0;
    bool created = false;
    auto createFile = [&] {
        // Made (empty) before the printer is asked, so a name that cannot be
        // written is told at once; the reader writes it again on success.
        qvplatform::TWriteFile probe;
        created = probe.Create(pszFileName);
        if (!created) {
            g_Debug->Print(kReaderDebugLevel, "  %s cannot be created\n", pszFileName);
            return false;
        }
        probe.Close();
        return true;
    };
    int32_t result = RunReader(*pPort, true, true, createFile, [&](TQVComm& comm) -> int32_t {
        // The value 0 is no mode at all; '0' is the framed mode.
        if (cMode == 0) return 0;
        ReportPlainProgress(kProgressStart);
        return ReadNVGraphics(comm, cMode, kc1, kc2, pszFileName);
    });
    // A failed read leaves no file behind; nor does a designation found
    // unusable after the empty file was made.
    if ((result == 0 || result == kUnusable) && created)
        Print(qvplatform::RemoveFile(pszFileName) ? "Delete File\n" : "Delete File miss\n");
    return result;
}

int32_t CustomizeValue(const PORT_DESIGNATION* pPort, CUSTOMIZE_VALUE* pValue, const char* pszFileName, bool bSecond,
                       int32_t nFlags) {
    if (!pPort || !pValue || !pszFileName) return 0;
    return RunReader(*pPort, false, false, [] { return true; }, [&](TQVComm& comm) -> int32_t {
        ReportPlainProgress(kProgressStart);
        int32_t r = bSecond ? ReadCustomizeValueII(comm, pValue, pszFileName, nFlags)
                            : ReadCustomizeValue(comm, pValue, pszFileName);
        return r == 1 ? 1 : 0;
    });
}

int32_t Keycode(const PORT_DESIGNATION* pPort, char* pBuffer, int32_t* pLength) {
    if (!pPort || !pBuffer || !pLength) return 0;
    return RunReader(*pPort, true, false, [] { return true; }, [&](TQVComm& comm) -> int32_t {
        ReportPlainProgress(kProgressStart);
        return ReadKeycode(comm, pBuffer, pLength, QVLNK_KEYCODE_MAX) == KC_READ_OK ? 1 : 0;
    });
}

// One export at a time (re-entered from a callback: 0, nothing touched); no
// C++ exception may cross the C boundary; the globals end null either way.
template <typename F>
int32_t Guard(F&& f) {
    TExportEntry entry;
    if (!entry.Admitted()) return 0;
    try {
        qvplatform::EventPumpPump();
        return f();
    } catch (...) {
        try {
            TearDownGlobals();
        } catch (...) {
        }
        return 0;
    }
}

}  // namespace

extern "C" {

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_NVGraphicsToBMP(const PORT_DESIGNATION* pPort, char kc1, char kc2,
                                                      const char* pszFileName, char cMode) {
    return Guard([&] { return NVGraphicsToBMP(pPort, kc1, kc2, pszFileName, cMode); });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetCustomizeValue(const PORT_DESIGNATION* pPort, CUSTOMIZE_VALUE* pValue,
                                                        const char* pszFileName) {
    return Guard([&] { return CustomizeValue(pPort, pValue, pszFileName, false, 0); });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetCustomizeValueII(const PORT_DESIGNATION* pPort, CUSTOMIZE_VALUE* pValue,
                                                          const char* pszFileName, int32_t nFlags) {
    return Guard([&] { return CustomizeValue(pPort, pValue, pszFileName, true, nFlags); });
}

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetKeycode(const PORT_DESIGNATION* pPort, char* pBuffer, int32_t* pLength) {
    return Guard([&] { return Keycode(pPort, pBuffer, pLength); });
}

}  // extern "C"

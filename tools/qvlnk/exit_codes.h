// The exit codes of qvlnk: one byte, the same for every command, and
// listed in the manual page (EXIT STATUS). Scripts test them, so a code
// keeps its meaning once released.
#pragma once
#include "qvlnk.h"

namespace qvcli {

enum ExitCode : int {
    kExitOk = 0,            // done; for status: the printer is ready
    kExitFailed = 1,        // failed (fleet: at least one printer failed)
    kExitUsage = 2,         // bad option, argument or target; nothing was sent
    kExitNotReady = 3,      // status: the printer answered but is not ready
    kExitUnreachable = 4,   // no such port, no answer, refused or disconnected
    kExitPermission = 5,    // the system refused access to the port or a file
    kExitBusy = 6,          // the port or printer is in use
    kExitFile = 7,          // a file cannot be read, written, understood or does not fit the printer
    kExitFirmware = 8,      // the firmware writer ended with a failure code
    kExitFailureLimit = 9,  // fleet: more printers failed than --max-failures allows; the rest not started
    kExitPaused = 10,       // fleet: stopped after a stage as --pause manual asks; go on with --resume
    kExitInterrupted = 130  // Ctrl-C: the run was cancelled cleanly
};

// The exit code of a failed library call.
inline int ExitCodeFor(qvlnk_result r) {
    switch (r) {
    case QVLNK_OK: return kExitOk;
    case QVLNK_ERR_INVALID_ARGUMENT: return kExitUsage;
    case QVLNK_ERR_NOT_FOUND:
    case QVLNK_ERR_REFUSED:
    case QVLNK_ERR_TIMEOUT:
    case QVLNK_ERR_DISCONNECTED: return kExitUnreachable;
    case QVLNK_ERR_PERMISSION: return kExitPermission;
    case QVLNK_ERR_BUSY: return kExitBusy;
    case QVLNK_ERR_FILE: return kExitFile;
    case QVLNK_ERR_FIRMWARE: return kExitFirmware;
    case QVLNK_ERR_CANCELLED: return kExitInterrupted;
    default: return kExitFailed;
    }
}

// The stable word of a result in the JSON "error.code" field.
inline const char* ResultWord(qvlnk_result r) {
    switch (r) {
    case QVLNK_OK: return "ok";
    case QVLNK_ERR_INVALID_ARGUMENT: return "invalid_argument";
    case QVLNK_ERR_NOT_FOUND: return "not_found";
    case QVLNK_ERR_PERMISSION: return "permission";
    case QVLNK_ERR_BUSY: return "busy";
    case QVLNK_ERR_REFUSED: return "refused";
    case QVLNK_ERR_TIMEOUT: return "timeout";
    case QVLNK_ERR_DISCONNECTED: return "disconnected";
    case QVLNK_ERR_PROTOCOL: return "protocol";
    case QVLNK_ERR_IO: return "io";
    case QVLNK_ERR_CANCELLED: return "cancelled";
    case QVLNK_ERR_UNSUPPORTED: return "unsupported";
    case QVLNK_ERR_FIRMWARE: return "firmware";
    case QVLNK_ERR_NO_MEMORY: return "no_memory";
    case QVLNK_ERR_TOO_LONG: return "too_long";
    case QVLNK_ERR_FILE: return "file";
    case QVLNK_ERR_INTERNAL: return "internal";
    }
    return "failed";
}

// The word of an interface kind in "kind" fields.
inline const char* KindWord(int32_t kind) {
    switch (kind) {
    case QVLNK_KIND_SERIAL: return "serial";
    case QVLNK_KIND_LPT: return "lpt";
    case QVLNK_KIND_USB: return "usb";
    case QVLNK_KIND_NET: return "net";
    case QVLNK_KIND_USBPRN: return "usbprn";
    case QVLNK_KIND_PH: return "ph";
    case QVLNK_KIND_LRS: return "lrs";
    case QVLNK_KIND_PH2: return "ph2";
    case QVLNK_KIND_LRS2: return "lrs2";
    default: return "none";
    }
}

}  // namespace qvcli

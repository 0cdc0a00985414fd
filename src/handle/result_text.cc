/*
 * Maps a result code to a short fixed English phrase through one switch, with no state and no
 * allocation, so threads may call it at the same time.
 */
#include "handle/result_text.h"

#include "qvlnk.h"

// The pointer is to a string literal: it stays valid for the whole run, and the caller must not
// free or change it.
const char* ResultText(int32_t code) {
    switch (code) {
        case QVLNK_OK: return "ok";
        case QVLNK_ERR_INVALID_ARGUMENT: return "invalid argument";
        case QVLNK_ERR_NOT_FOUND: return "not found";
        case QVLNK_ERR_PERMISSION: return "permission denied";
        case QVLNK_ERR_BUSY: return "busy or in use";
        case QVLNK_ERR_REFUSED: return "connection refused";
        case QVLNK_ERR_TIMEOUT: return "timeout";
        case QVLNK_ERR_DISCONNECTED: return "disconnected";
        case QVLNK_ERR_PROTOCOL: return "protocol error";
        case QVLNK_ERR_IO: return "input/output error";
        case QVLNK_ERR_CANCELLED: return "cancelled";
        case QVLNK_ERR_UNSUPPORTED: return "not supported";
        case QVLNK_ERR_FIRMWARE: return "firmware writer failed";
        case QVLNK_ERR_NO_MEMORY: return "out of memory";
        case QVLNK_ERR_TOO_LONG: return "answer too long for the buffer";
        case QVLNK_ERR_FILE: return "file error";
        case QVLNK_ERR_INTERNAL: return "internal error";
        // Catches values without a case, so the result is never null; a newly added code reads as
        // this until it gets its own line.
        default: return "unknown result";
    }
}

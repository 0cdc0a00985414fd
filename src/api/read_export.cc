// QVLNK_Read: one classified response through the manager's reader.
#include <cstring>

#include "api/export_guard.h"
#include "api/globals.h"
#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "comm/response_reader.h"
#include "qvlnkapi.h"
#include "support/debug.h"

extern "C" {

QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Read(void* pBuf, int32_t nSize, int32_t* pRead) {
    try {
        // A read running on another thread answers a second one at once,
        // as the reader's busy flag does; so does a read entered from a
        // callback of a running export.
        if (TResponseReader::IsBusy(ClassicContext()) && !TExportEntry::InExport()) {
            if (pRead) *pRead = 0;
            return RESPONSE_NONE;
        }
        TExportEntry entry;
        if (!entry.Admitted()) {
            if (pRead) *pRead = 0;
            return RESPONSE_NONE;
        }
        if (!g_QVComm) return RESPONSE_NONE;
        if (!pBuf || !pRead || nSize < 1) {
            if (g_Debug) g_Debug->Print(20, "QVLNK_Read: no buffer (size %d)\n", nSize);
            if (pRead) *pRead = 0;
            return RESPONSE_NONE;
        }
        uint8_t buf[QV_RESPONSE_BUFFER];
        int32_t len = 0;
        // The smaller of the two buffers bounds the response; one that does
        // not fit ends as no response.
        int32_t room = nSize < QV_RESPONSE_BUFFER ? nSize : QV_RESPONSE_BUFFER;
        int32_t kind = TResponseReader(*g_QVComm).ReadResponse(buf, room, &len);
        if (len < 0 || len > room) len = 0;
        std::memcpy(pBuf, buf, static_cast<size_t>(len));
        *pRead = len;
        return kind;
    } catch (...) {
        return RESPONSE_NONE;
    }
}

}  // extern "C"

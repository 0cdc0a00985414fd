// The four callback registration exports.
#include "qvlnkapi.h"
#include "support/callback_registry.h"

extern "C" {

// A null pfn is stored too, so it has the effect of CancelledCallbackMessage; the -1 then reports
// that no callback is set, not that the previous one was kept.
QVLNK_EXPORT int32_t QVLNK_CDECL RegisteredCallbackMessage(QVLNK_MESSAGE_CALLBACK pfn) {
    SetMessageCallback(pfn);
    return pfn ? 1 : -1;
}

QVLNK_EXPORT int32_t QVLNK_CDECL RegisteredCallbackProgress(QVLNK_PROGRESS_CALLBACK pfn) {
    SetProgressCallback(pfn);
    return pfn ? 1 : -1;
}

QVLNK_EXPORT void QVLNK_CDECL CancelledCallbackMessage(void) { SetMessageCallback(nullptr); }

QVLNK_EXPORT void QVLNK_CDECL CancelledCallbackProgress(void) { SetProgressCallback(nullptr); }

}  // extern "C"

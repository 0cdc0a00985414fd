#include "readers/reader_console.h"

#include <cstdio>

#include "comm/qvcomm.h"
#include "support/debug.h"
#include "comm/engine_context.h"

void ReaderConsole(TQVComm* pComm, const char* szText) {
    // A handle's reader keeps off the application's console: the text goes
    // to the handle's log only.
    if (!pComm || pComm->Ctx().bConsole) {
        std::fputs(szText, stdout);
        std::fflush(stdout);
    }
    if (pComm && pComm->pDebug) pComm->pDebug->Print(kReaderLogLevel, "%s", szText);
}

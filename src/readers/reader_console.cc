#include "readers/reader_console.h"

#include <cstdio>

#include "comm/qvcomm.h"
#include "support/debug.h"

void ReaderConsole(TQVComm* pComm, const char* szText) {
    std::fputs(szText, stdout);
    std::fflush(stdout);
    if (pComm && pComm->pDebug) pComm->pDebug->Print(kReaderLogLevel, "%s", szText);
}

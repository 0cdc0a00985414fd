/* An application of qvlnkapi.dll: updates a printer's firmware through the
 * FirmwareUpdate export, printing the library's messages as they come.
 *
 *   dll_update PORTTYPE PORTNAME FILE [BAUDINDEX]
 *
 * PORTTYPE is the designation kind (0 serial, 3 Ethernet, ...). The exit
 * code is the export's result. Written in C99 against the public header
 * only, linked with the import library, as a user's program would be. */
#include <stdio.h>
#include <stdlib.h>

#include "qvlnkapi.h"

static void QVLNK_CALLBACK OnMessage(const char *szMessage) {
    fputs(szMessage, stdout);
    fflush(stdout);
}

static int progressSeen = 0;
static int lastProgress = -1;

static void QVLNK_CALLBACK OnProgress(int32_t nProgress) {
    ++progressSeen;
    lastProgress = nProgress;
}

int main(int argc, char **argv) {
    PORT_DESIGNATION port;
    int32_t rc;
    if (argc < 4) {
        fprintf(stderr, "usage: dll_update PORTTYPE PORTNAME FILE [BAUDINDEX]\n");
        return 2;
    }
    port.nPortType = atoi(argv[1]);
    port.szPortName = argv[2];
    port.nBaudRate = argc > 4 ? atoi(argv[4]) : 4; /* 19200 bps */
    port.nParity = 0;
    port.nByteSize = 8;
    port.nStopBits = 0;
    RegisteredCallbackMessage(OnMessage);
    RegisteredCallbackProgress(OnProgress);
    rc = FirmwareUpdate(argv[3], &port);
    CancelledCallbackMessage();
    CancelledCallbackProgress();
    printf("\ndll_update: FirmwareUpdate returned %ld, %d progress reports, last %d\n", (long)rc, progressSeen,
           lastProgress);
    return (int)rc;
}

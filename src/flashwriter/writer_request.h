// WRITER_REQUEST: everything one run of the firmware writer is asked to do,
// as named fields. burnix and the classic firmware exports get one from
// their command line (TOptionParser); the handle interface fills one
// directly. ApplyWriterRequest hands it to the run's manager, log and
// history at the start of the run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qvlnkapi.h"

class TQVComm;
class TDebug;

// What the run does: one of the modes below, looked at in this order
// (find port, find remote port, parse only, DMA, null and print test, self
// test print, network information print), else the firmware run, which the
// remaining switches shape. All cleared: a firmware run of FileList.
struct BURNIX_OPTIONS {
    int32_t fFindPort = 0;           // -a: list the machine's printer ports
    int32_t fFindRemotePort = 0;     // -r: only the middleware's ports
    int32_t fCommTest = 0;           // -t: compare versions / communication test, nothing written
    int32_t fSelfTestPrint = 0;      // -t1
    int32_t fNetworkInfoPrint = 0;   // -t2<file>: prints the network section of an INI file
    std::string szNetworkInfoFile;
    int32_t fUpload = 0;             // -upload<address>:<length>: reads memory into the file
    uint32_t ulUploadAddress = 0;
    uint32_t ulUploadLength = 0;
    int32_t fAllWrite = 0;           // -d0: writes every file, none skipped as current
    int32_t fNormalFile = 0;         // -d1: writes the normal (not the boot) files
    int32_t fAllTypes = 0;           // -d4: every type a package holds
    int32_t fDmaTest = 0;            // -d20
    int32_t fNullTest = 0;           // -d30<ms>
    int32_t nNullTestSleep = 0;
    int32_t fPrintTest = 0;          // -d40
    int32_t fParseOnly = 0;          // -d50: loads and dumps the files, no printer
    int32_t fGetInfo = 0;            // -g1: the printer's information only
    int32_t fGetBak = 0;             // -g<path>
};

// The port the run opens. The defaults are the writer's (COM1 at 19200).
struct WRITER_PORT {
    int32_t nInterface = IF_COM;     // IF_COM .. IF_LRS2
    // -u alone: the maker's USB driver when its port opens, else the printer
    // class (decided when the request is applied, by trying the port).
    int32_t fEitherUsbDriver = 0;
    int32_t nComPort = 0;            // COM index (0 = COM1); the middleware's port number for IF_PH..IF_LRS2
    int32_t nLptPort = 0;            // LPT index (0 = LPT1)
    int32_t nUsbPort = 0;            // QVUSB / printer-class device index 0..63
    uint8_t IP[4] = {192, 168, 192, 168};
    int32_t nBaudIndex = 4;          // 0 = 1200 ... 7 = 115200; also the rate after memory-writing mode
    int32_t nParity = 0;             // 0 none, 1 odd, 2 even
};

// The run's log: what it shows and keeps. Trace modes: 0 none, 1 full dump,
// 3 compact (TDebug::SetMode codes).
struct WRITER_LOG {
    int32_t nLevel = -1;             // -q: the log level; -1 keeps the writer's (30)
    int32_t nTraceMode = 0;
    int32_t fNoShowPrintf = 0;       // -d13
    int32_t fNoShowComm = 0;         // -d14
    int32_t fNoSavePrintf = 0;       // -d15
    int32_t fNoSaveComm = 0;         // -d16
    int32_t fStepProgress = 1;       // 0 with -d17: progress lines only
    int32_t fNoHistory = 0;          // -d10: the history file is closed and removed
    int32_t fNoLogFile = 0;          // -d11: the log's own file is closed
};

struct WRITER_REQUEST {
    BURNIX_OPTIONS Options;
    WRITER_PORT Port;
    // Speeds and checks of the firmware run.
    int32_t fNegotiation = 1;        // -n0: keeps the line's speed in memory-writing mode
    int32_t fLowSpeed = 0;           // -h0: record by record even where blocks are possible
    int32_t fNoInfo03Check = 0;      // -d2
    int32_t fNoPrinterIDCheck = 0;   // -d3
    WRITER_LOG Log;
    // Firmware, backup, logo or memory files, in order (the upload's output file).
    std::vector<std::string> Files;
};

// The history file of a run: the stream and the path it was opened from.
struct HISTORY_FILE {
    FILE* fp = nullptr;
    std::string szPath;
};

// Puts the request's port, speeds, checks and log switches into the run's
// manager and log, and stops the history or the log file when asked. A
// request for either USB driver tries the maker's port here (comm opens it
// once through its port table).
void ApplyWriterRequest(const WRITER_REQUEST& request, TQVComm& comm, TDebug& debug, HISTORY_FILE& history);

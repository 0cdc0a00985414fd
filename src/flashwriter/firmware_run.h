// TFirmwareRun: the file part of a firmware-writer run, entered with the
// port open and the printer identified in memory-writing mode (or, for a
// single backup, logo or settings file, without identification): the upload
// branch, loading and checking the firmware set, the file table, the choice
// of files to write, writing, the identification after the restart and the
// version check; or the communication test, which compares versions
// without writing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flashwriter/option_parser.h"
#include "support/printf_format.h"

class TQVComm;
class TDebug;
class TFirmwareFile;
class TFirmwareFileList;

// Block size the communication test regroups records into.
constexpr uint32_t kCommTestBlockSize = 0x10000;

// Version facts the skip rule and the outcome are decided from.
struct VERSION_FACTS {
    int32_t fAllWrite = 0;
    int32_t fMainWrite = 1;
    int32_t fBootWrite = 1;
    int32_t nMainIndex = 0;
    int32_t nHsBootCheck = 1;
    bool fPrinterMainIsBoot = false;   // the printer's main version text equals its boot version text
};

class TFirmwareRun {
public:
    // end: the run's ending (end-of-run report) for a result code.
    TFirmwareRun(TQVComm& comm, TFirmwareFileList& files, const BURNIX_OPTIONS& options,
                 const std::vector<std::string>& fileList, uint64_t nClockStart, std::function<int32_t(int32_t)> end);

    // From the upload branch on; returns what end returned.
    int32_t Run(int32_t fIsBak);

    // The number of leading files not written, and the log line of the rule.
    static int32_t SkipCount(const VERSION_FACTS& v, const char** pLine);
    // The version check's result code and whether the run is complete.
    static int32_t Outcome(int32_t mainOk, int32_t bootOk, int32_t exflowOk, const std::string& setMainVersion,
                           const std::string& setBootVersion, const std::string& printerBootVersion,
                           int32_t nHsBootCheck, bool* pComplete);
    // One row of the file table (with its line feed).
    static std::string FileTableRow(const TFirmwareFile& f);
    // n in decimal with a comma between groups of three digits.
    static std::string ThousandsText(uint64_t n);

private:
    int32_t Upload();
    int32_t CommTest();
    int32_t Update(int32_t fIsBak);
    // ModeOut, close, the log line, extracted files removed, then the ending.
    int32_t Leave(const char* line, int32_t code, bool complete = false);
    int32_t Finish(int32_t code);
    void Log(int32_t level, const char* fmt, ...) QV_PRINTF_FORMAT(3, 4);

    TQVComm& Comm;
    TFirmwareFileList& Files;
    const BURNIX_OPTIONS& Options;
    const std::vector<std::string>& FileList;
    uint64_t nClock;
    std::function<int32_t(int32_t)> EndRun;
    int32_t nMainIndex = 0;
    int32_t fMainWrite = 1;
    int32_t fBootWrite = 1;
};

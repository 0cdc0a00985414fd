/*
 * Takes one run from its file names to its result code: the files are loaded and checked, those
 * the printer does not need are skipped, the rest are written in list order, and the printer's
 * versions are read again to judge the outcome. Run makes the common checks and hands over to
 * Upload, CommTest or Update. SkipCount and Outcome make the decisions from their arguments alone.
 * Every way out closes Comm and then passes its code through EndRun, whose result is returned.
 */
#include "flashwriter/firmware_run.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "comm/qvcomm.h"
#include "flashwriter/file_writer.h"
#include "flashwriter/files/firmware_file_list.h"
#include "flashwriter/flash_protocol.h"
#include "flashwriter/identification.h"
#include "flashwriter/printer_commands.h"
#include "flashwriter/report.h"
#include "flashwriter/result_codes.h"
#include "flashwriter/upload.h"
#include "platform/clock.h"
#include "support/debug.h"

namespace {

constexpr size_t kTableNameWidth = 14;
constexpr size_t kTableSizeWidth = 27;
constexpr size_t kTablePrinterWidth = 30;

// A COM connection flagged bQVCOMUSB counts as USB, so Update takes its extended flow state from
// USBInfo.
bool IsUsbLike(const TQVComm& comm) {
    return comm.Setting.IF == IF_USB || (comm.Setting.IF == IF_COM && comm.bQVCOMUSB);
}

}  // namespace

TFirmwareRun::TFirmwareRun(TQVComm& comm, TFirmwareFileList& files, const BURNIX_OPTIONS& options,
                           const std::vector<std::string>& fileList, uint64_t nClockStart,
                           std::function<int32_t(int32_t)> end)
    : Comm(comm), Files(files), Options(options), FileList(fileList), nClock(nClockStart), EndRun(std::move(end)) {}

void TFirmwareRun::Log(int32_t level, const char* fmt, ...) {
    if (!Comm.pDebug) return;
    va_list ap;
    va_start(ap, fmt);
    Comm.pDebug->VPrint(level, fmt, ap);
    va_end(ap);
}

// A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one with
// six left and one with three left, giving 1,234,567.
std::string TFirmwareRun::ThousandsText(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Builds one table line. The type tag appears only when Info06 is set; otherwise six spaces take
// its place, the same width as "  [M] ", so the names stay aligned.
std::string TFirmwareRun::FileTableRow(const TFirmwareFile& f) {
    std::string row = f.Info06 ? std::string("  [") + f.FirmwareType + "] " + f.Name : "      " + f.Name;
    if (f.Name.size() < kTableNameWidth) row.append(kTableNameWidth - f.Name.size(), ' ');
    std::string size = ThousandsText(f.DataSize) + "  " + f.DateJ;
    // Right-aligns size and date together in 27 columns; a longer text is kept whole and pushes
    // the rest to the right.
    if (size.size() < kTableSizeWidth) row.append(kTableSizeWidth - size.size(), ' ');
    row += size;
    if (!f.PrinterName.empty()) {
        // The version is dropped when it and the printer name together reach 30 characters: 20
        // plus 10 shows the name alone.
        if (f.PrinterName.size() + f.VersionString.size() >= kTablePrinterWidth) row += "  " + f.PrinterName;
        else row += "  " + f.PrinterName + " " + f.VersionString;
    }
    return row + "\n";
}

// Returns how many files at the front of the list to leave out. This works because boot files
// stand before the main file: for R, B, M the main index is 2, so skipping 2 writes the main file
// onwards, and skipping 3 writes only what follows it. pLine may be null.
int32_t TFirmwareRun::SkipCount(const VERSION_FACTS& v, const char** pLine) {
    const char* line;
    int32_t skip;
    if (v.fAllWrite) {
        skip = 0, line = "  Skip Files        NoSkip (fAllWrite Flag TRUE)\n";
    } else if (v.fMainWrite && v.fBootWrite) {
        skip = 0, line = "  Skip Files        NoSkip (write Main and Boot)\n";
    } else if (v.fBootWrite) {
        // Only the boot version differs. Boot and main are still skipped when the printer reports
        // the same text for both or nHsBootCheck is 0; otherwise everything is written, the
        // matching main file included.
        if (v.fPrinterMainIsBoot || v.nHsBootCheck == 0)
            skip = v.nMainIndex + 1, line = "  Skip Files        Boot and Main Skip (WBOOT Printer)\n";
        else
            skip = 0, line = "  Skip Files        NoSkip (write Boot)\n";
    } else if (v.fMainWrite) {
        skip = v.nMainIndex, line = "  Skip Files        Boot Skip\n";
    } else {
        skip = v.nMainIndex + 1, line = "  Skip Files        Boot and Main Skip\n";
    }
    if (pLine) *pLine = line;
    return skip;
}

// Turns the checks after writing into a code, and sets pComplete, which may be null, only for
// results that count as success. The extended flow check matters only when both versions match.
int32_t TFirmwareRun::Outcome(int32_t mainOk, int32_t bootOk, int32_t exflowOk, const std::string& setMainVersion,
                              const std::string& setBootVersion, const std::string& printerBootVersion,
                              int32_t nHsBootCheck, bool* pComplete) {
    bool complete = false;
    int32_t code;
    if (mainOk && bootOk) {
        complete = exflowOk != 0;
        code = exflowOk ? RC_UPDATE_OK : RC_NOT_STARTED_NORMALLY;
    } else if (!mainOk && bootOk) {
        code = RC_VERSION_DIFFERENT;
    } else if (mainOk) {
        // Main matches but boot does not. That is a difference if the set brought a boot version;
        // without one, the result depends on whether a boot check was asked for.
        if (!setBootVersion.empty()) code = RC_VERSION_DIFFERENT;
        else if (nHsBootCheck) code = RC_BOOT_NOT_CHECKED;
        else complete = true, code = RC_UPDATE_OK;
    } else if (setMainVersion != printerBootVersion || nHsBootCheck) {
        // With neither version confirmed, the run still succeeds if the set's main version equals
        // the printer's boot version and nHsBootCheck is 0.
        code = RC_VERSION_DIFFERENT;
    } else {
        complete = true, code = RC_UPDATE_OK;
    }
    if (pComplete) *pComplete = complete;
    return code;
}

// Ends a run with ModeOut before the connection is closed. The line is logged through "%s" so that
// a percent sign in it is not taken as a format.
int32_t TFirmwareRun::Leave(const char* line, int32_t code, bool complete) {
    ModeOut(Comm);
    Comm.Close();
    if (complete) ProgressComplete(Comm);
    if (line) Log(30, "%s", line);
    Files.DeleteExtracted();
    return EndRun(code);
}

// The shorter ending used by Update during and after writing: unlike Leave, it neither calls
// ModeOut nor reports completion.
int32_t TFirmwareRun::Finish(int32_t code) {
    Comm.Close();
    Files.DeleteExtracted();
    return EndRun(code);
}

// Needs exactly one file name and a length above zero. No firmware file is loaded on this path, so
// there is nothing unpacked to delete.
int32_t TFirmwareRun::Upload() {
    Log(20, "  FileList.Count    %d\n", static_cast<int32_t>(FileList.size()));
    Log(10, "  Upload Address    %08X\n", Options.ulUploadAddress);
    Log(10, "  Upload Length     %08X\n", Options.ulUploadLength);
    Comm.nFileCount = 1;
    if (FileList.size() != 1 || Options.ulUploadLength == 0) {
        Comm.nFileNo = 0;
        ModeOut(Comm);
        Comm.Close();
        Log(30, "Main:ModeOut() \n");
        return EndRun(RC_FILE_KIND);
    }
    Comm.nFileNo = 1;
    // The leading :: selects the free function; without it the name would find this method.
    int32_t r = ::Upload(Comm, Options.ulUploadAddress, Options.ulUploadLength, FileList[0]);
    Comm.nFileNo = 0;
    ModeOut(Comm);
    Comm.Close();
    Log(30, "Main:ModeOut() \n");
    Log(10, "\n");
    if (r == RC_UPLOAD_OK) ProgressComplete(Comm);
    return EndRun(r);
}

int32_t TFirmwareRun::Run(int32_t fIsBak) {
    if (Options.fUpload) return Upload();

    // The first name that fails ends the run, before anything has been written to the printer.
    for (const std::string& name : FileList) {
        int32_t r = Files.AddFile(name);
        if (r != RC_UPDATE_OK) {
            Comm.nFileCount = 1;
            Comm.nFileNo = 0;
            return Leave("Main:ModeOut() File Error\n", r);
        }
    }
    Comm.nFileCount = static_cast<int32_t>(Files.Count());
    // Reached with an empty file list, but also when every name had an extension that AddFile
    // passes over.
    if (Files.Count() == 0) {
        Comm.nFileCount = 1;
        Comm.nFileNo = 0;
        if (!Options.fCommTest) return Leave("Main:ModeOut() file 0 \n", RC_FILE_OPEN);
        if (Comm.Setting.IF == IF_COM && Comm.fNegotiation && !Negotiate(Comm))
            return Leave("Main:ModeOut() Nego Error\n", RC_NEGOTIATION);
        return Leave("Main:ModeOut() CommTest\n", RC_FILE_OPEN, true);
    }

    for (uint32_t i = 0; i < Files.Count(); ++i) {
        // The blocks are built before the dump so that DumpFile can show them.
        if (Options.fCommTest) Files.File(i)->RecToRecV2(kCommTestBlockSize);
        Files.DumpFile(static_cast<int32_t>(i));
    }
    Files.DumpVersion();

    if (!Comm.fNoPrinterIDCheck && !Files.CheckPrinterID(Comm.bMemoryPrinterID,
                                                          static_cast<uint32_t>(Comm.nMemoryPrinterID36))) {
        Comm.nFileNo = 0;
        return Leave("Main:ModeOut() Printer ID Error\n", RC_PRINTER_ID);
    }
    if (!Options.fNormalFile && !Files.CheckNoOperation()) {
        Comm.nFileNo = 0;
        return Leave("Main:ModeOut() NoOperation Error\n", RC_NO_REQUIRED_FILE);
    }
    if (!Comm.fNoInfo03Check) {
        for (uint32_t i = 0; i < Files.Count(); ++i) {
            TFirmwareFile& f = *Files.File(i);
            int32_t r = CheckInfo03(Comm, f.Info03Data.data(), static_cast<int32_t>(f.Info03Count));
            if (r != 0) {
                Comm.nFileNo = 0;
                return Leave("Main:ModeOut() Info03 Error\n", r);
            }
        }
    }

    Log(10, "\n[Firmware File]\n");
    // Stays 0 when the set has no main file.
    nMainIndex = 0;
    for (uint32_t i = 0; i < Files.Count(); ++i) {
        const TFirmwareFile& f = *Files.File(i);
        if (f.Info06 && f.FirmwareType == 'M' && f.Info06Main == 1) nMainIndex = static_cast<int32_t>(i);
        Log(10, "%s", FileTableRow(f).c_str());
    }

    // Both start as needed and are cleared only by a match with a non-zero ID. A set of fonts
    // alone has IDs of 0, so both stay 1 and SkipCount leaves nothing out.
    fMainWrite = 1;
    fBootWrite = 1;
    if (Comm.bMainVersionID == Files.MainVersionID && Comm.bMainVersionID != 0 &&
        Comm.szMainVersion == Files.MainVersion)
        fMainWrite = 0;
    if (Comm.bBootVersionID == Files.BootVersionID && Comm.bBootVersionID != 0) {
        // Below kBootVersionIdWithText the ID alone decides; from there on the version text must
        // match too.
        if (Comm.bBootVersionID < qvcmd::kBootVersionIdWithText || Comm.szBootVersion == Files.BootVersion) fBootWrite = 0;
    }
    return Options.fCommTest ? CommTest() : Update(fIsBak);
}

// Writes no file: it negotiates if needed, closes the connection and returns the comparison of the
// printer's main version with the set's. If either text is empty, the versions cannot be compared.
int32_t TFirmwareRun::CommTest() {
    if (Comm.Setting.IF == IF_COM && Comm.fNegotiation && !Negotiate(Comm)) {
        Comm.nFileNo = 0;
        return Leave("Main:ModeOut() Nego Error\n", RC_NEGOTIATION);
    }
    Comm.nFileNo = 0;
    ModeOut(Comm);
    Comm.Close();
    Log(30, "Main:ModeOut() VerCmp\n");
    int32_t code = RC_VERSION_UNCOMPARABLE;
    if (!Comm.szMainVersion.empty() && !Files.MainVersion.empty())
        code = VersionStringCmp(Comm.szMainVersion.c_str(), Files.MainVersion.c_str(), Comm.pDebug);
    ProgressComplete(Comm);
    Files.DeleteExtracted();
    return EndRun(code);
}

int32_t TFirmwareRun::Update(int32_t fIsBak) {
    VERSION_FACTS v;
    v.fAllWrite = Options.fAllWrite;
    v.fMainWrite = fMainWrite;
    v.fBootWrite = fBootWrite;
    v.nMainIndex = nMainIndex;
    v.nHsBootCheck = Comm.nHsBootCheck;
    v.fPrinterMainIsBoot = Comm.szMainVersion == Comm.szBootVersion;
    const char* line = nullptr;
    const int32_t skip = SkipCount(v, &line);
    Log(20, "%s", line);
    const int32_t count = static_cast<int32_t>(Files.Count());
    // Nothing is left to write, as with B and M both up to date: the skip is 2 of 2 files, and the
    // run ends as complete.
    if (skip >= count) {
        Comm.nFileNo = 0;
        return Leave("Main:ModeOut() Skip\n", RC_UPDATE_OK, true);
    }

    // nConstTime collects the time spent outside the write loop; the clock is restarted after the
    // loop so that writing is not counted in it.
    Comm.nConstTime += static_cast<int32_t>(qvplatform::SteadyMillis() - nClock);
    Log(30, "CommTime %d\n", Comm.nConstTime);
    for (int32_t i = skip; i < count; ++i) {
        TFirmwareFile& f = *Files.File(static_cast<uint32_t>(i));
        f.nFileIndex = static_cast<uint32_t>(i);
        Comm.nFileCount = count;
        Comm.nFileNo = i + 1;
        // Cancellation is checked before each file here, and the first failure leaves the
        // remaining files unwritten.
        int32_t r = Comm.Cancelled() ? RC_INTERRUPTED : WriteFirmwareFile(Comm, f);
        if (r != RC_UPDATE_OK) return Finish(r);
    }
    nClock = qvplatform::SteadyMillis();
    if (fIsBak) return Finish(RC_UPDATE_OK);

    // The interface's extended flow before the printer restarted.
    int32_t exflow = 1;
    if (IsUsbLike(Comm)) {
        exflow = Comm.USBInfo.IsExFlow;
    } else if (Comm.Setting.IF == IF_NET) {
        exflow = Comm.NetInfo.ExFlow;
        // Overwrites the old value, so that the comparison at the end depends on what is read
        // after the restart.
        Comm.NetInfo.ExFlow = -1;
        if (!Options.fNormalFile) {
            Comm.Open();
            Comm.ResetDevice();
            if (Comm.Close() == 0) return Finish(RC_APP_COMMUNICATION);
            WaitReset(Comm);
            if (!ExOpen(Comm)) return Finish(RC_NO_VERSION_AFTER_WRITE);
        }
    }

    Comm.Open();
    // The old versions are cleared so that the checks below can match only what the printer
    // reports after writing.
    Comm.szMainVersion.clear();
    Comm.bMainVersionID = 0;
    Comm.szBootVersion.clear();
    Comm.bBootVersionID = 0;
    if (ReadPrinterInfo(Comm, 0, Comm.nHsBootCheck) != 1) {
        Comm.nFileNo = 0;
        return Leave("Main:ModeOut() CommTest Error\n", RC_NO_VERSION_AFTER_WRITE);
    }
    Comm.Close();
    Log(10, "\n");
    ListPrinterInfo(Comm, 0);

    int32_t mainOk = 0, bootOk = 0, exflowOk = 1;
    // A set without a main version, such as fonts alone, gives nothing to compare, so both checks
    // count as passed.
    if (Files.MainVersion.empty()) mainOk = bootOk = 1;
    if (Comm.bMainVersionID == Files.MainVersionID && Comm.bMainVersionID != 0 &&
        Comm.szMainVersion == Files.MainVersion)
        mainOk = 1;
    if (Comm.bBootVersionID == Files.BootVersionID && Comm.bBootVersionID != 0) {
        if (Comm.bBootVersionID < qvcmd::kBootVersionIdWithText || Comm.szBootVersion == Files.BootVersion) bootOk = 1;
    }
    // The extended flow state must be the same before and after; on other interfaces the check
    // keeps its initial 1.
    if (IsUsbLike(Comm)) exflowOk = exflow == Comm.USBInfo.IsExFlow;
    else if (Comm.Setting.IF == IF_NET) exflowOk = exflow == Comm.NetInfo.ExFlow;

    Comm.nConstTime += static_cast<int32_t>(qvplatform::SteadyMillis() - nClock);
    Log(30, "CommTime %d\n", Comm.nConstTime);
    Log(20, "\n[Time Info]\n");
    Log(20, "  Write Time        %d ms\n", Comm.nWriteTime);
    Log(20, "  Read  Time        %d ms\n", Comm.nReadTime);
    Log(20, "  Const Time        %d ms\n", Comm.nConstTime);
    Log(20, "  Total Time        %d ms\n", Comm.nWriteTime + Comm.nReadTime + Comm.nConstTime);
    Log(20, "  Total Time        %d s\n", static_cast<int32_t>(static_cast<int64_t>(std::time(nullptr)) - Comm.nStartTime));
    Log(20, "\n[Version Check]\n");
    Log(20, "  MainVersion Check %d\n", mainOk);
    Log(20, "  BootVersion Check %d\n", bootOk);
    Log(20, "  ExFlow Mode Check %d\n", exflowOk);
    Comm.Close();

    // Deletes only what is on disk; the versions held in Files are still needed for Outcome.
    Files.DeleteExtracted();
    bool complete = false;
    int32_t code = Outcome(mainOk, bootOk, exflowOk, Files.MainVersion, Files.BootVersion, Comm.szBootVersion,
                           Comm.nHsBootCheck, &complete);
    if (complete) ProgressComplete(Comm);
    return EndRun(code);
}

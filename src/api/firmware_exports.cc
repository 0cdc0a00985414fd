// The firmware and query exports: the firmware writer run from a port
// designation, the printer's identity through the global connection, a
// firmware file's title and the writer's version.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "api/transport_install.h"
#include "api/export_guard.h"
#include "api/firmware_arguments.h"
#include "api/globals.h"
#include "api/port_designation.h"
#include "comm/qvcomm.h"
#include "flashwriter/burnix_writer.h"
#include "flashwriter/files/firmware_file_list.h"
#include "flashwriter/identification.h"
#include "flashwriter/result_codes.h"
#include "support/debug.h"

namespace {

constexpr int32_t kUnusable = -1;
constexpr int32_t kWriterVersion = 0x02000800;
constexpr int32_t kInfoDebugLevel = 30;
constexpr size_t kInfoTextMax = 79;
// Indexed by nBaudRate, so 3 gives -b9600. PortOptions checks for 0 to 7 first; the table and that
// check have to change together.
constexpr const char* kBaudOptions[] = {"-b1200",  "-b2400",  "-b4800",  "-b9600",
                                        "-b19200", "-b38400", "-b57600", "-b115200"};
constexpr const char* kParityOptions[] = {"-pn", "-po", "-pe"};
constexpr int32_t kFirmwareByteSize = 8;
constexpr int32_t kFirmwareStopBits = 0;

// Cuts the text at 79 characters and always terminates it. The reference to char[80] keeps a
// buffer of another size from compiling.
void CopyText(char (&to)[80], const std::string& from) {
    size_t n = std::min(from.size(), kInfoTextMax);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// The port options of one designation; false when it is unusable.
bool PortOptions(const PORT_DESIGNATION& pd, std::vector<std::string>* out) {
    const std::string lower = LowerPortName(pd);
    int32_t n = 0;
    switch (pd.nPortType) {
        case PD_SERIAL:
            if (!PortNumberAfter(lower, PD_WORD_COM, &n)) return false;
            if (pd.nBaudRate < 0 || pd.nBaudRate > 7 || pd.nParity < 0 || pd.nParity > 2 ||
                pd.nByteSize != kFirmwareByteSize || pd.nStopBits != kFirmwareStopBits)
                return false;
            // The number goes out as the name has it, com3 as -c3, while DesignationToSetting
            // stores it less one.
            out->push_back("-c" + std::to_string(n));
            out->push_back(kBaudOptions[pd.nBaudRate]);
            out->push_back(kParityOptions[pd.nParity]);
            return true;
        case PD_PARALLEL:
            if (!PortNumberAfter(lower, PD_WORD_LPT, &n)) return false;
            out->push_back("-l" + std::to_string(n));
            return true;
        case PD_USB: {
            int32_t index = 0;
            switch (MatchUsbPort(lower, &index)) {
                case UsbMatch::VendorDriver: out->push_back("-u" + std::to_string(index)); break;
                case UsbMatch::PrinterClass: out->push_back("-up" + std::to_string(index)); break;
                // A USB name that matches no listed interface is still usable; the option then
                // carries no index.
                case UsbMatch::None: out->push_back("-u"); break;
            }
            return true;
        }
        case PD_ETHERNET:
            out->push_back("-e" + lower);
            return true;
        case PD_PORT_HANDLER:
        case PD_RELAY_SERVICE: {
            if (!PortNumberAfter(lower, PD_WORD_RDXPRT, &n)) return false;
            std::string host;
            if (TcpHostOf(lower, &host)) {
                out->push_back((pd.nPortType == PD_PORT_HANDLER ? "-py" : "-pz") + std::to_string(n));
                out->push_back("-e" + host);
            } else {
                out->push_back("-ph" + std::to_string(n));
            }
            return true;
        }
        default:
            return false;
    }
}

// Set while a firmware export runs: one called on another thread meanwhile
// answers 1000 at once, as the writer's own busy flag would, rather than
// waiting for the run to end.
std::atomic<int32_t> g_FirmwareExportRuns{0};

template <typename F>
int32_t FirmwareExport(F&& f) {
    // A re-entry from a callback on the running thread passes this test and gets the same code
    // from ClassicExportGuard. While some other classic export runs, the flag is 0 and the call
    // waits for its turn.
    if (g_FirmwareExportRuns.load() != 0 && !TExportEntry::InExport()) return RC_APP_ERROR;
    return ClassicExportGuard(RC_APP_ERROR, [&]() -> int32_t {
        // The destructor clears the flag also when f throws, since the exception passes through
        // here on its way to ExportGuard. A flag left at 1 would make later firmware exports
        // answer busy.
        struct Running {
            Running() { g_FirmwareExportRuns.store(1); }
            ~Running() { g_FirmwareExportRuns.store(0); }
        } running;
        return f();
    });
}

int32_t RunWriter(const std::string& mode, const PORT_DESIGNATION* pPort, const char* szFile) {
    std::vector<std::string> args;
    // An unusable designation ends here with -1, before transports are installed or the writer
    // starts.
    if (!BuildFirmwareArguments(mode, pPort, szFile, &args)) return kUnusable;
    std::vector<const char*> argv;
    // The pointers borrow from the strings in args, so args must stay unchanged until
    // BurnixWriterMain returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    InstallTransports();
    return BurnixWriterMain(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

bool BuildFirmwareArguments(const std::string& mode, const PORT_DESIGNATION* pPort, const char* szFile,
                            std::vector<std::string>* pArgs) {
    // The first entry only fills the argv[0] place, which the writer ignores. Mode, port options
    // and file name follow in that order, collected locally so that a refused designation leaves
    // *pArgs alone.
    std::vector<std::string> args{"burnix", mode};
    if (pPort && !PortOptions(*pPort, &args)) return false;
    if (szFile) args.push_back(szFile);
    *pArgs = std::move(args);
    return true;
}

extern "C" {

QVLNK_EXPORT int32_t QVLNK_CDECL FirmwareUpdate(const char* szFile, const PORT_DESIGNATION* pPort) {
    return FirmwareExport([&] { return RunWriter("-d1", pPort, szFile); });
}

QVLNK_EXPORT int32_t QVLNK_CDECL FirmwareCompare(const char* szFile, const PORT_DESIGNATION* pPort) {
    return FirmwareExport([&] { return RunWriter("-t", pPort, szFile); });
}

QVLNK_EXPORT int32_t QVLNK_CDECL FirmwareUpload(uint32_t ulAddress, uint32_t ulLength, const char* szFile,
                                                const PORT_DESIGNATION* pPort) {
    return FirmwareExport([&] {
        char mode[40];
        // Address 0x8000 and length 0x100 give -upload00008000:00000100, 24 characters, well
        // within the 40 bytes.
        std::snprintf(mode, sizeof mode, "-upload%08X:%08X", ulAddress, ulLength);
        int32_t r = RunWriter(mode, pPort, szFile);
        // Upload has its own success code, turned into 0 here; other results, the -1 for an
        // unusable designation among them, pass through unchanged.
        return r == RC_UPLOAD_OK ? 0 : r;
    });
}

QVLNK_EXPORT int32_t QVLNK_CDECL GetPrinterInfo(const PORT_DESIGNATION* pPort, PRINTER_INFO* pInfo) {
    return ClassicExportGuard(0, [&]() -> int32_t {
        if (!pInfo) return 0;
        if (!pPort) {
            std::memset(pInfo, 0, sizeof *pInfo);
            return 0;
        }
        // Done before the steps that can fail, so the early returns below leave empty texts and
        // zero numbers rather than the caller's old contents.
        pInfo->szPrinterName[0] = pInfo->szMainVersion[0] = pInfo->szSerialNumber[0] = pInfo->szLanguage[0] = '\0';
        pInfo->nPrinterID = 0;
        pInfo->nPrinterID36 = 0;
        if (!EnsureGlobalComm()) return 0;
        if (!EnsureGlobalDebug()) {
            // Unlike QVLNK_Open, which keeps whatever was made, this drops the connection object
            // when its debug object is missing.
            delete g_QVComm;
            g_QVComm = nullptr;
            return 0;
        }
        g_Debug->SetLevel(kInfoDebugLevel);
        TQVComm& comm = *g_QVComm;
        comm.pDebug = g_Debug;
        // The designation is laid over the record already in the global object, so a field it does
        // not set, such as UsbPort for an unmatched USB name, keeps its earlier value.
        if (!DesignationToSetting(*pPort, &comm.Setting)) return kUnusable;
        comm.SetDefaultTimeouts();
        if (comm.Open() != 1) return 0;
        // The object outlives this call, so without clearing, a value the query does not fetch
        // would still be that of the printer asked before.
        comm.szPrinterName.clear();
        comm.szMainVersion.clear();
        comm.szSerialNumber.clear();
        comm.szLanguage.clear();
        comm.bNormalPrinterID = 0;
        comm.nNormalPrinterID36 = 0;
        int32_t r = ReadPrinterInfoQuick(comm);
        // Closes the port but keeps the object, whose fields are still read below. They are copied
        // whatever r is.
        comm.Close();
        CopyText(pInfo->szPrinterName, comm.szPrinterName);
        CopyText(pInfo->szMainVersion, comm.szMainVersion);
        CopyText(pInfo->szSerialNumber, comm.szSerialNumber);
        CopyText(pInfo->szLanguage, comm.szLanguage);
        pInfo->nPrinterID = comm.bNormalPrinterID;
        pInfo->nPrinterID36 = comm.nNormalPrinterID36;
        return r;
    });
}

QVLNK_EXPORT int32_t QVLNK_CDECL GetFirmware(const char* szFile, char* szTitle) {
    return ClassicExportGuard(0, [&]() -> int32_t {
        if (!szFile) {
            if (szTitle) szTitle[0] = '\0';
            return 0;
        }
        // Works on local objects and leaves g_QVComm and g_Debug alone, so an open connection's
        // settings are not disturbed.
        TDebug debug;
        TFirmwareFileList files(&debug);
        int32_t result = 0;
        // Whenever nothing is copied the caller's buffer holds an empty text.
        if (szTitle) szTitle[0] = '\0';
        // A null szTitle gives 0 even when the file is accepted: 1 means that a title was copied.
        if (files.AddFile(szFile) == 0 && files.Count() > 0 && szTitle) {
            const std::string& title = files.File(0)->Title;
            // The caller passes no size, so its buffer must hold QVLNK_FIRMWARE_TITLE_MAX bytes; a
            // longer title is cut to leave room for the terminator.
            size_t n = std::min(title.size(), static_cast<size_t>(QVLNK_FIRMWARE_TITLE_MAX - 1));
            std::memcpy(szTitle, title.data(), n);
            szTitle[n] = '\0';
            result = 1;
        }
        // Comes after the copy because title refers into the list's own entry, and runs for a
        // refused file as well.
        files.DeleteExtracted();
        return result;
    });
}

// Needs no admission: it returns a constant and touches no shared object, so it answers even while
// another export runs.
QVLNK_EXPORT int32_t QVLNK_CDECL GetBurnixWriterVersion(void) { return kWriterVersion; }

}  // extern "C"

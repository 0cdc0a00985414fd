#include "flashwriter/burnix_writer.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <new>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "flashwriter/diagnostics.h"
#include "flashwriter/files/firmware_file_list.h"
#include "flashwriter/firmware_run.h"
#include "flashwriter/flash_protocol.h"
#include "flashwriter/identification.h"
#include "flashwriter/printer_commands.h"
#include "flashwriter/result_codes.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/service_state.h"
#include "platform/settings.h"
#include "support/printf_format.h"
#include "qvlnk_version.h"

namespace {

constexpr const char* kOrvelService = "VantoOrvel";
constexpr const char* kLrsService = "VANTO_Line_Relay_Service";
constexpr const char* kHistorySetting = "QVLNK_HISTORY_FILE";
constexpr int32_t kOpenTries = 3;
constexpr uint32_t kOpenRetryMs = 1000;
constexpr size_t kIniValueChars = 255;
constexpr uint8_t kDefaultIp[4] = {192, 168, 192, 168};
// LptPort holds three port families in one number: 0 to 8 are LPT1 to LPT9, 9 to 18 the QVLPT
// ports, and 19 upwards the RDX_LPT ports.
constexpr int32_t kQvLptFirst = 9;
constexpr int32_t kRdxLptFirst = 19;
constexpr uint32_t kCommTestBlockBytes = 0x10000;

// A5 A5 A5: a row of dots in the Japanese code page.
#define QV_DOTS "\xA5\xA5\xA5"

constexpr const char* kUsageOptions[] = {
    "\n  Usage:BurnixWriter [options] <filename>\n  Options:\n",
    "  -c<x>    Serial Port        [1=COM1],2=COM2,3=COM3," QV_DOTS "\n",
    "  -b<nn>   + Baud Rate        1200,2400,4800,9600,[19200],38400,57600,115200\n",
    "  -p<x>    + Parity Check     [n=No],o=Odd,e=Even\n",
    "  -n<x>    + Negotiation      0=OFF,[1=ON]\n",
    "  -l<x>    Parallel Port      [1=LPT1],2=LPT2," QV_DOTS "\n",
    "  -u<x>    QVUSB Port         [0=QVUSB000],1=QVUSB001," QV_DOTS "\n",
    "  -up<x>   PrinterClass Port  [0=USB000],1=USB001," QV_DOTS "\n",
    "  -e<IP>   Ethernet Port      [192.168.192.168]," QV_DOTS "\n",
    "  -ph<x>   PortHandler Port   [0=RDXPRT000],1=RDXPRT001," QV_DOTS " \n",
    "  -pc<x>   Line Relay Svc  [0=RDXPRT000],1=RDXPRT001," QV_DOTS " \n",
    "  -h<x>    Rewriting Speed    0=LowSpeed,[1=Auto]\n",
    "  -t       Communication Test\n",
    "  -f<path> Set BAK File\n",
    "  -g<path> Get BAK File\n",
    "  -t1      Self Test Print\n",
    "  -g1      Get Printer Information\n",
    "  -a       Find Port\n\n",
    "  -upload<address:length>     -upload00000000:00010000    \n\n",
};
constexpr const char* kUsageDebug[] = {
    "  -d0      Rewriting all files.(not skip)\n",
    "  -d1      Rewriting normal file.\n",
    "  -d2      not check information 03 records.\n",
    "  -d3      not check printer ID.\n",
    "  -d4      Rewriting all types.(mot.zip)\n",
    "  -d10     not make history file.\n",
    "  -d11     not make log file.\n",
    "  -d12     show communication all log\n",
    "  -d13     not show printf()\n",
    "  -d14     not show communication log\n",
    "  -d15     not save printf()\n",
    "  -d16     not save communication log\n",
    "  -d17     show progress log only\n",
    "  -d20     DMA Test\n",
    "  -d30     NULL Test\n",
    "  -d40     Print Test\n",
};
#undef QV_DOTS

constexpr const char* kParityText[] = {"NoParity", "OddParity", "EvenParity"};
constexpr const char* kStopBitText[] = {"1", "1.5", "2"};
constexpr const char* kFlowText[] = {"DTR/DSR", "NOFLOW", "RTS/CTS", "XON/XOFF"};

// One printed line: the INI key to look up and the printf format for its value. Each format must
// take exactly one %s, because NetworkInfoPrint passes it a single string.
struct NetworkLine {
    const char* key;
    const char* format;
};
constexpr const char* kNetworkSection = "NetworkBasicInfo";
// Sent to the printer in this order, so the extra newlines of the last entry follow the whole
// text.
constexpr NetworkLine kNetworkLines[] = {
    {"IPAddress", "IP Address    :%s\n"},
    {"SubnetMask", "Subnet Mask   :%s\n"},
    {"DefaultGateway", "Gateway       :%s\n"},
    {"Location", "Location      :%s\n"},
    {"AdminName", "Administrator :%s\n\n\n\n\n\n\n\n\n\n\n"},
};

// N is deduced from the table, so the bounds check follows when an entry is added. An index
// outside it gives "?" instead of a read past the end: parity 3, for example, with three names in
// kParityText.
template <size_t N>
const char* TextAt(const char* const (&table)[N], int32_t i) {
    return (i >= 0 && static_cast<size_t>(i) < N) ? table[i] : "?";
}

std::string Lowered(std::string s) {
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 0x7F, such as those of a Japanese file name.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}


}  // namespace

// Looks for the extension as a substring of the lowered path, so "A.BAK" matches and so does
// "a.bak.1".
bool IsBakFileName(const std::string& path) {
    const std::string name = Lowered(path);
    for (const char* ext : {".bak", ".tlg", ".qvm"})
        if (name.find(ext) != std::string::npos) return true;
    return false;
}

int32_t IsOrvel() { return qvplatform::IsServiceRunning(kOrvelService); }
int32_t IsLRS() { return qvplatform::IsServiceRunning(kLrsService); }

void BurnixWriterCancel() { ClassicContext().fWriterCancel.store(1, std::memory_order_relaxed); }

namespace {

// One run at a time per engine context: per process for the classic
// exports, per handle for the handle interface. An atomic exchange, so two
// threads cannot both win.
template <typename F>
int32_t OneRun(TEngineContext& ctx, F&& run) {
    std::atomic<int32_t>& busy = ctx.fWriterBusy;
    if (busy.exchange(1) != 0) return kRunInProgress;
    int32_t result = kEngineNotCreated;
    try {
        std::unique_ptr<TBurnixWriter> writer(new TBurnixWriter(ctx));
        result = run(*writer);
    } catch (const std::bad_alloc&) {
        result = kEngineNotCreated;
    } catch (...) {
        result = RC_APP_ERROR;
    }
    // A stop request belongs to the run it stopped.
    ctx.fWriterCancel.store(0);
    busy.store(0);
    return result;
}

}  // namespace

int32_t BurnixWriterMain(int argc, const char* const* argv) {
    return OneRun(ClassicContext(), [&](TBurnixWriter& w) { return w.Main(argc, argv); });
}

int32_t BurnixWriterRun(TEngineContext& ctx, const WRITER_REQUEST& request) {
    return OneRun(ctx, [&](TBurnixWriter& w) { return w.Run(request); });
}

TBurnixWriter::TBurnixWriter(TEngineContext& ctx) : pComm(new TQVComm(ctx)), pFiles(new TFirmwareFileList(&Debug)) {
    pComm->pDebug = &Debug;
    pComm->pCancel = &ctx.fWriterCancel;
    // The run's log lines are the context's messages.
    Debug.pSink = [](void* user, int32_t, const char* szText) { static_cast<TEngineContext*>(user)->Message(szText); };
    Debug.pSinkUser = &ctx;
}

TBurnixWriter::~TBurnixWriter() { CleanUp(); }

void TBurnixWriter::CleanUp() {
    if (History.fp) {
        std::fclose(History.fp);
        History.fp = nullptr;
    }
    if (Debug.fpLog) {
        std::fclose(Debug.fpLog);
        Debug.fpLog = nullptr;
    }
    Request.Files.clear();
}

void TBurnixWriter::StartUp() {
    Debug.SetMode(1, 0);
    Debug.SetLevel(10);
    nStartSeconds = static_cast<int64_t>(std::time(nullptr));
    pComm->nStartTime = nStartSeconds;
    std::tm t = qvplatform::LocalTime();
    szDate = TDebug::Format("%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec);
    Record.szUsDate = TDebug::Format("%02d/%02d/%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                             t.tm_hour, t.tm_min, t.tm_sec);
    nCommClockStart = qvplatform::SteadyMillis();
    Debug.SetLevel(30);

    Request = WRITER_REQUEST();
    History = HISTORY_FILE();
    // The history is kept only where the user asked for it.
    std::string path = qvplatform::GetSetting(kHistorySetting);
    if (!path.empty()) {
        History.fp = std::fopen(path.c_str(), "a");
        if (History.fp) History.szPath = path;
        else Debug.Print(20, "  History file      %s not opened\n", path.c_str());
    }
}

int64_t TBurnixWriter::ElapsedSeconds() const {
    return static_cast<int64_t>(std::time(nullptr)) - nStartSeconds;
}

// Common exit of the jobs: settles the final code, copies the file names and versions into Record
// and returns what ExitReport makes of them. It reads pFiles and pComm, so both must still exist.
int32_t TBurnixWriter::End(int32_t nCode) {
    // A stopped run ends with its own code, whichever failure path it took;
    // one that got through (0 and the other modes' successes) says so.
    if (pComm->Cancelled() && nCode != RC_UPDATE_OK && nCode < RC_PORT_FIND_OK) {
        Debug.Print(10, "\n  Stopped on request\n");
        nCode = RC_INTERRUPTED;
    }
    // Emptied first, so the list holds just the files present now, even if End runs more than
    // once.
    Record.FileNames.clear();
    for (uint32_t i = 0; i < pFiles->Count(); ++i) Record.FileNames.push_back(pFiles->File(i)->Name);
    Record.szFileMainVersion = pFiles->MainVersion;
    Record.nFileMainVersionID = pFiles->MainVersionID;
    Record.szFileBootVersion = pFiles->BootVersion;
    Record.nFileBootVersionID = pFiles->BootVersionID;
    return ExitReport(*pComm, History.fp, Record, nCode, ElapsedSeconds());
}

void TBurnixWriter::Usage() {
    for (const char* line : kUsageOptions) Debug.Print(10, "%s", line);
    for (const char* line : kUsageDebug) Debug.Print(20, "%s", line);
}

void TBurnixWriter::Banner(int argc, const char* const* argv) {
    Debug.Print(20, "  Version           %08x\n", kBurnixWriterVersion);
    Debug.Print(20, "  Build             %s\n", kBurnixWriterBuild);
    if (!argv) return;
    Debug.Print(30, "  argc              %d\n", argc);
    for (int i = 0; i < argc; ++i)
        Debug.Print(30, "  argv[%d]           \"%s\"\n", i, argv[i] ? argv[i] : "");
    Debug.Print(30, "\n");
}

int32_t TBurnixWriter::Main(int argc, const char* const* argv) {
    StartUp();
    if (argc < 2 || !argv) {
        Usage();
        return End(RC_FILE_OPEN);
    }
    // Help and version answer alone, whatever else the line holds.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && TOptionParser::IsHelpArgument(argv[i])) {
            Usage();
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && TOptionParser::IsVersionArgument(argv[i])) {
            Debug.Print(10, "burnix %s\n", QVLNK_VERSION_STRING);
            Debug.Print(10, "  Version           %08x\n", kBurnixWriterVersion);
            Debug.Print(10, "  Build             %s\n", kBurnixWriterBuild);
            return 0;
        }
    }
    WRITER_REQUEST request;
    TOptionParser parser(request);
    parser.Parse(argc, argv);
    if (parser.Refusal() != ARG_REFUSAL::None) {
        Banner(argc, argv);
        return Refuse(parser.Refusal(), parser.RefusedArgument());
    }
    Apply(request);
    Banner(argc, argv);
    return Dispatch();
}

int32_t TBurnixWriter::Run(const WRITER_REQUEST& request) {
    StartUp();
    Apply(request);
    Banner(0, nullptr);
    return Dispatch();
}

void TBurnixWriter::Apply(const WRITER_REQUEST& request) {
    Request = request;
    ApplyWriterRequest(Request, *pComm, Debug, History);
}

int32_t TBurnixWriter::Dispatch() {
    if (Request.Options.fFindPort) {
        Debug.Print(10, "\n[Find Communication Port]\n");
        pComm->FindPort();
        ProgressComplete(*pComm);
        return End(RC_PORT_FIND_OK);
    }
    if (Request.Options.fFindRemotePort) {
        Debug.Print(10, "\n[Find Remote Communication Port]\n");
        pComm->FindRemotePort();
        ProgressComplete(*pComm);
        return End(RC_PORT_FIND_OK);
    }
    if (Request.Options.fParseOnly) return ParseOnly();
    if (Request.Options.fDmaTest) return DmaTestMode();
    if (Request.Options.fNullTest) return NullTestMode();
    if (Request.Options.fPrintTest) return PrintTestMode();
    if (Request.Files.empty() && !Request.Options.fCommTest && !Request.Options.fUpload && !Request.Options.fSelfTestPrint &&
        !Request.Options.fNetworkInfoPrint && !Request.Options.fGetInfo) {
        Usage();
        return End(RC_FILE_OPEN);
    }
    DescribePort();
    if (Request.Options.fSelfTestPrint) return SelfTestPrint();
    if (Request.Options.fNetworkInfoPrint) return NetworkInfoPrint();
    return RunFirmware();
}

int32_t TBurnixWriter::Refuse(ARG_REFUSAL refusal, const std::string& arg) {
    // Nothing was applied or opened. A word the tool does not know is a
    // usage error; a port it cannot be sure of is a communication setup
    // error: either way no printer is touched.
    const bool usage = refusal == ARG_REFUSAL::UnknownOption || refusal == ARG_REFUSAL::UploadForm;
    if (usage) Usage();
    // RefusalLine supplies the format string itself, so its texts may use no argument other than
    // this one string.
    Debug.Print(10, TOptionParser::RefusalLine(refusal), arg.c_str());
    return End(usage ? RC_FILE_OPEN : RC_PORT_OPEN);
}

int32_t TBurnixWriter::ParseOnly() {
    for (const std::string& name : Request.Files) {
        int32_t r = pFiles->AddFile(name);
        if (r != 0) {
            Debug.Print(30, "Main:ModeOut() File Error\n");
            pFiles->DeleteExtracted();
            return End(r);
        }
    }
    for (uint32_t i = 0; i < pFiles->Count(); ++i) {
        if (Request.Options.fCommTest) pFiles->File(i)->RecToRecV2(kCommTestBlockBytes);
        pFiles->DumpFile(static_cast<int32_t>(i));
    }
    pFiles->DumpVersion();
    pFiles->DeleteExtracted();
    return 0;
}

int32_t TBurnixWriter::DmaTestMode() {
    // The time-outs are set before Open, as in every job here that opens the port itself.
    pComm->SetDefaultTimeouts();
    pComm->Open();
    DmaTest(*pComm);
    pComm->Close();
    return 0;
}

int32_t TBurnixWriter::NullTestMode() {
    pComm->SetDefaultTimeouts();
    pComm->Open();
    ModeIn(*pComm);
    NullTest(*pComm, Request.Options.nNullTestSleep);
    pComm->Close();
    return 0;
}

int32_t TBurnixWriter::PrintTestMode() {
    pComm->SetDefaultTimeouts();
    pComm->Open();
    int32_t written = 0;
    pComm->Send(qvcmd::kPrintTestText, sizeof qvcmd::kPrintTestText, &written);
    pComm->Close();
    return 0;
}

void TBurnixWriter::DescribePort() {
    COMM_SETTING& s = pComm->Setting;
    Debug.Print(5, "\n[Communication Port]\n");
    fPortCheck = 1;
    const bool defaultIp = std::memcmp(s.IP, kDefaultIp, sizeof kDefaultIp) == 0;
    if (s.IF == IF_PH) {
        int32_t lrs = IsLRS();
        Debug.Print(30, "  IsLRS()           %d\n", lrs);
        // The relay service carries port-handler ports when it runs, where
        // this run has a relay-service transport (a handle's runs have only
        // the handle's own kind).
        if (lrs && pComm->Ports().Get(IF_LRS)) s.IF = IF_LRS;
    }
    switch (s.IF) {
        case IF_COM: {
            const char* rate = BaudRateText(s.BaudRate);
            const char* parity = TextAt(kParityText, s.Parity);
            const char* nego = pComm->fNegotiation ? "ON" : "OFF";
            Debug.Print(10, "  Serial Port       COM%d\n", s.ComPort + 1);
            Debug.Print(10, "  Baud Rate         %s bps\n", rate);
            Debug.Print(10, "  Parity Bits       %s\n", parity);
            Debug.Print(10, "  Byte Size         %d bit\n", s.ByteSize);
            Debug.Print(10, "  Stop Bit          %s bit\n", TextAt(kStopBitText, s.StopBit));
            Debug.Print(10, "  Flow Control      %s\n", TextAt(kFlowText, s.FlowControl));
            Debug.Print(10, "  Negotiation       %s\n", nego);
            Record.szPortName = TDebug::Format("COM%d %sbps %s Nego:%s", s.ComPort + 1, rate, parity, nego);
            break;
        }
        case IF_LPT: {
            int32_t i = s.LptPort;
            if (i < kQvLptFirst) {
                Debug.Print(10, "  Parallel Port     LPT%d\n", i + 1);
                Record.szPortName = TDebug::Format("LPT%d", i + 1);
            } else if (i < kRdxLptFirst) {
                if (i == kQvLptFirst) i = s.LptPort = kQvLptFirst + 1;
                Debug.Print(10, "  Parallel Port     QVLPT%d\n", i - kQvLptFirst);
                Record.szPortName = TDebug::Format("QVLPT%d", i - kQvLptFirst);
            } else {
                if (i == kRdxLptFirst) i = s.LptPort = kRdxLptFirst + 1;
                Debug.Print(10, "  Parallel Port     RDX_LPT%d\n", i - kRdxLptFirst);
                Record.szPortName = TDebug::Format("RDX_LPT%d", i - kRdxLptFirst);
            }
            break;
        }
        case IF_USB:
            Debug.Print(10, "  USB Port          QVUSB%03d\n", s.UsbPort);
            Record.szPortName = TDebug::Format("QVUSB%03d", s.UsbPort);
            break;
        case IF_NET:
            Debug.Print(10, "  Ethernet Port     %d.%d.%d.%d\n", s.IP[0], s.IP[1], s.IP[2], s.IP[3]);
            Record.szPortName = TDebug::Format("%d.%d.%d.%d", s.IP[0], s.IP[1], s.IP[2], s.IP[3]);
            break;
        case IF_USBPRN: {
            Debug.Print(10, "  USB PrinterClass  USB%03d\n", s.UsbPort);
            Record.szPortName = TDebug::Format("USB%03d", s.UsbPort);
            int32_t orvel = IsOrvel();
            Debug.Print(30, "  IsOrvel()         %d\n", orvel);
            fPortCheck = orvel ? 0 : 1;   // the middleware holds the printer-class port
            break;
        }
        case IF_PH: {
            Debug.Print(10, "  PortHandler Port  %03d\n", s.ComPort);
            Record.szPortName = TDebug::Format("%03d", s.ComPort);
            int32_t orvel = IsOrvel();
            Debug.Print(30, "  IsOrvel()         %d\n", orvel);
            fPortCheck = (orvel || !defaultIp) ? 1 : 0;
            break;
        }
        case IF_LRS: {
            Debug.Print(10, "  Line Relay Svc %03d\n", s.ComPort);
            Record.szPortName = TDebug::Format("%03d", s.ComPort);
            int32_t lrs = IsLRS();
            Debug.Print(30, "  IsLRS()           %d\n", lrs);
            fPortCheck = (lrs || !defaultIp) ? 1 : 0;
            break;
        }
        case IF_PH2:
            Debug.Print(10, "  PortHandler PortR %03d\n", s.ComPort);
            Record.szPortName = TDebug::Format("%03d", s.ComPort);
            break;
        case IF_LRS2:
            Debug.Print(10, "  Line Relay SvcR%03d\n", s.ComPort);
            Record.szPortName = TDebug::Format("%03d", s.ComPort);
            break;
        default:
            break;
    }
}

int32_t TBurnixWriter::SelfTestPrint() {
    pComm->SetDefaultTimeouts();
    if (pComm->Open() != 1) return End(RC_PORT_OPEN);
    int32_t ok = SendAll(*pComm, qvcmd::kSelfTestPrint, sizeof qvcmd::kSelfTestPrint);
    // Closed before the result is looked at, so the port is released whether or not the send
    // succeeded.
    pComm->Close();
    return End(ok ? RC_SELFTEST_OK : RC_SEND_FAILED);
}

int32_t TBurnixWriter::NetworkInfoPrint() {
    pComm->SetDefaultTimeouts();
    if (pComm->Open() != 1) return End(RC_PORT_OPEN);
    if (!SendAll(*pComm, qvcmd::kPreamble, sizeof qvcmd::kPreamble)) {
        pComm->Close();
        return End(RC_SEND_FAILED);
    }
    const char* file = Request.Options.szNetworkInfoFile.c_str();
    for (const NetworkLine& line : kNetworkLines) {
        std::string value = qvplatform::GetProfileString(kNetworkSection, line.key, "", kIniValueChars, file);
        std::string text = TDebug::Format(line.format, value.c_str());
        if (!SendAll(*pComm, text.data(), static_cast<int32_t>(text.size()))) {
            pComm->Close();
            return End(RC_SEND_FAILED);
        }
    }
    pComm->Close();
    return End(RC_SELFTEST_OK);
}

int32_t TBurnixWriter::RunFirmware() {
    TQVComm& comm = *pComm;
    int32_t opened = 0;
    for (int32_t i = 0; i < kOpenTries && !opened; ++i) {
        comm.SetDefaultTimeouts();
        if (comm.Open() == 1) {
            opened = 1;
            break;
        }
        // The retries wait for a busy port; a port that is not there or
        // not ours stays so.
        const bool hopeless = comm.LastOpenMissing() || comm.LastOpenForbidden();
        comm.Close();
        if (hopeless || !CancellableWait(comm, kOpenRetryMs)) break;
    }
    if (!opened || !fPortCheck) {
        Debug.Print(30, "  fPortCheck %d\n", fPortCheck);
        comm.Close();
        return End(RC_PORT_OPEN);
    }
    const int32_t fIsBak = Request.Files.size() == 1 && IsBakFileName(Request.Files[0]) ? 1 : 0;
    Debug.Print(30, "  IsBak %d\n", fIsBak);
    if (!fIsBak) {
        int32_t r = ReadPrinterInfo(comm, 1, 1);
        if (r == 0) {
            Debug.Print(10, "\n");
            comm.Close();
            return End(RC_NO_COMMUNICATION);
        }
        if (r == RC_HS_PROTOCOL_VERSION || r == RC_HS_BLOCK_SIZE) {
            comm.Close();
            return End(r);
        }
        Debug.Print(10, "\n");
    }
    if (!Request.Options.fUpload) ListPrinterInfo(comm, 1);
    return RunFirmwareFiles(fIsBak);
}

int32_t TBurnixWriter::RunFirmwareFiles(int32_t fIsBak) {
    TFirmwareRun run(*pComm, *pFiles, Request.Options, Request.Files, nCommClockStart, [this](int32_t code) { return End(code); });
    return run.Run(fIsBak);
}

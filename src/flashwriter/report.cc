#include "flashwriter/report.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "flashwriter/result_codes.h"
#include "platform/clock.h"
#include "platform/deployment_channel.h"
#include "platform/locale.h"
#include "support/debug.h"
#include "support/printf_format.h"

namespace {

constexpr int32_t kPhaseStep = 0;
constexpr int32_t kPhaseWrite = 1;
constexpr int32_t kPhaseComplete = 4;
constexpr int32_t kLastStep = 20;
constexpr int32_t kShownLevel = 10;
constexpr size_t kMaxShownName = 12;
constexpr size_t kShortNameKeep = 10;

constexpr uint32_t kMessageKind = 2;
constexpr int32_t kDeploymentAttempts = 4;
constexpr uint32_t kDeploymentRetryMs = 100;

constexpr char16_t kPromptJapanese[] =
    u"設定結果印刷後、もしくは「いいえ」ボタンを押した後、必ずプリンターの電源を切ってください。";
constexpr char16_t kPromptEnglish[] =
    u"Please power off the printer after print current setting or you push No button.";

// Text straight to the log stream, past the level test (and not to the sink).
void WriteLogStream(TDebug* debug, const std::string& text) {
    if (debug && debug->fpLog && !debug->bNoFileText) std::fputs(text.c_str(), debug->fpLog);
}

// A null debug object counts as not shown, so code behind this test may use the pointer.
bool Shown(const TDebug* debug) { return debug && debug->GetLevel() >= kShownLevel; }

// Stores the low byte first whatever the host's byte order: 0x0102 at offset 4 becomes 02 01 00
// 00.
void Put32(DEPLOYMENT_MESSAGE& m, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}


// This is wall-clock time in whole seconds, so setting the system clock during a run changes the
// result.
int64_t SecondsSince(int64_t start) { return static_cast<int64_t>(std::time(nullptr)) - start; }

}  // namespace

void ReportStep(TQVComm& comm, int32_t nStep) {
    comm.Ctx().Progress(comm.nFileCount, comm.nFileNo, kPhaseStep, nStep * 1000 / kLastStep);
    if (comm.fStepProgress && Shown(comm.pDebug)) {
        WriteLogStream(comm.pDebug, "%" + std::string(32, ' '));
        comm.Ctx().Message(("%" + std::string(16, ' ')).c_str());
    }
}

void ReportWrite(TQVComm& comm, std::string& name, int32_t nLength, int32_t nPercent, int32_t nTenths) {
    comm.Ctx().Progress(comm.nFileCount, comm.nFileNo, kPhaseWrite, nPercent * 10 + nTenths);
    TDebug* debug = comm.pDebug;
    const int64_t s = SecondsSince(comm.nStartTime);
    const int m = static_cast<int>(s / 60), r = static_cast<int>(s % 60);
    if (debug)
        debug->Print(30, "filename len %d time %d  %d:%d  %d:%d\n", nLength, static_cast<int>(s), m, r, m, r);
    if (name.size() > kMaxShownName) name = name.substr(0, kShortNameKeep) + ".. ";
    if (!comm.fStepProgress) {
        WriteLogStream(debug,
                       TDebug::Format("                      ...%03d.%d%%  %02d:%02ds\n", nPercent, nTenths, m, r));
        return;
    }
    if (nPercent == 100) {
        if (Shown(debug)) {
            std::string text = "100.0%" + std::string(52, ' ') + "\n";
            WriteLogStream(debug, text);
            comm.Ctx().Message(text.c_str());
        }
        return;
    }
    if (debug) debug->Print(30, "%s Downloading...%03d.%d", name.c_str(), nPercent, nTenths);
    if (Shown(debug)) {
        std::string text = TDebug::Format("%%   TotalTime...%02d:%02d                 ", m, r);
        WriteLogStream(debug, text);
        comm.Ctx().Message(text.c_str());
    }
}

void ProgressComplete(TQVComm& comm) { comm.Ctx().Progress(comm.nFileCount, comm.nFileNo, kPhaseComplete, 0); }

std::string BuildHistoryRecord(const TQVComm& comm, const RUN_RECORD& record, int32_t nCode, int64_t nSeconds) {
    const int32_t c = ResultExitValue(nCode);
    std::string message = GetResultMessage(nCode);
    // Messages may span several lines, but a history record must stay on one. The cut keeps the
    // first line; without a newline, find gives npos and the whole text stays.
    message = message.substr(0, message.find('\n'));
    std::string line = record.szUsDate + ",";
    line += TDebug::Format("ErrorCode:%d,", c);
    line += TDebug::Format("TotalTime:%02d:%02d,", static_cast<int>(nSeconds / 60), static_cast<int>(nSeconds % 60));
    line += message + ",";
    line += "PortName:" + record.szPortName + ",";
    line += "Printer:" + comm.szPrinterName + ",";
    line += TDebug::Format("NormalID:%d,", comm.bNormalPrinterID);
    line += TDebug::Format("MemoryID:%d,", comm.bMemoryPrinterID);
    line += TDebug::Format("TypeID:%d,", comm.bPrinterTypeID);
    line += "SerialNo:" + comm.szSerialNumber + ",";
    line += "Language:" + comm.szLanguage + ",";
    line += "Printer Main:" + comm.szMainVersion + ",";
    line += TDebug::Format("Printer Main ID:%d,", comm.bMainVersionID);
    line += "Printer Boot:" + comm.szBootVersion + ",";
    line += TDebug::Format("Printer Boot ID:%d,", comm.bBootVersionID);
    line += "File:";
    // A space follows each name, the last one too, and an empty list leaves just "File:,".
    for (const std::string& n : record.FileNames) line += n + " ";
    line += ",";
    line += "File Main:" + record.szFileMainVersion + ",";
    line += TDebug::Format("File Main ID:%d,", record.nFileMainVersionID);
    line += "File Boot:" + record.szFileBootVersion + ",";
    line += TDebug::Format("File Boot ID:%d,", record.nFileBootVersionID);
    line += TDebug::Format("NormalID36:%d,", comm.nNormalPrinterID36);
    line += TDebug::Format("MemoryID36:%d,", comm.nMemoryPrinterID36);
    // Network runs get three more fields without labels, so their lines are longer than those of
    // other interfaces.
    if (comm.Setting.IF == IF_NET)
        line += record.szPortName + "," + comm.NetInfo.szMacAddress + "," + comm.szSerialNumber + ",";
    line += "\n";
    return line;
}

int32_t ExitReport(TQVComm& comm, FILE* history, const RUN_RECORD& record, int32_t nCode, int64_t nSeconds) {
    const int32_t c = ResultExitValue(nCode);
    if (history) {
        std::fputs(BuildHistoryRecord(comm, record, nCode, nSeconds).c_str(), history);
        std::fflush(history);
    }
    if (TDebug* debug = comm.pDebug) {
        debug->Print(10, "\n[Exit Messge]\n");
        debug->Print(10, "  %s\n\n", GetResultMessage(nCode));
        debug->Print(10, "  Total Time        %02d:%02d\n", static_cast<int>(nSeconds / 60),
                     static_cast<int>(nSeconds % 60));
        debug->Print(10, "  Exit Code         %d\n", c);
    }
    comm.Ports().Terminate(IF_LRS);
    comm.Ports().Terminate(IF_LRS2);
    SendDeploymentReport(c, 0, nCode == RC_GET_INFO_POWER_OFF ? 1 : 0);
    return c;
}

// Folds exit codes into a few status classes. The tests run in order, so the two named codes win
// over the wider ranges below them. Of the other codes, 250 falls through to 4 and 150 becomes
// 1150.
int32_t DeploymentStatus(int32_t c) {
    if (c == 0) return 0;
    if (c == RC_PRINTER_ID) return 1;
    if ((c >= 101 && c <= 103) || (c >= 400 && c <= 416)) return 2;
    if (c == RC_PORT_OPEN) return 3;
    if (c < 200 || c > 309) return c + 1000;
    return 4;
}

// Layout: kind at offset 0, argument at 4, status at 8, UTF-16 text from 12 to the end (12 + 2048
// = 2060). The message starts zeroed, so without a prompt the text area stays zero.
DEPLOYMENT_MESSAGE BuildDeploymentMessage(int32_t c, uint32_t nArgument, int32_t fPrompt, uint16_t nLangId) {
    DEPLOYMENT_MESSAGE m{};
    Put32(m, 0, kMessageKind);
    Put32(m, 4, nArgument);
    int32_t status = DeploymentStatus(c);
    if (fPrompt) {
        const char16_t* text = nLangId == qvplatform::kLangJapanese ? kPromptJapanese : kPromptEnglish;
        size_t at = 12;
        // The strict bound stops the last write at offsets 2056 and 2057. That leaves two zero
        // bytes as the terminator and room for 1023 code units.
        for (; *text && at + 2 < 12 + kDeploymentTextBytes; ++text, at += 2) {
            m[at] = static_cast<uint8_t>(*text & 0xFF);
            m[at + 1] = static_cast<uint8_t>(*text >> 8);
        }
        status = 0;
    }
    Put32(m, 8, static_cast<uint32_t>(status));
    return m;
}

void SendDeploymentReport(int32_t c, uint32_t nArgument, int32_t fPrompt) {
    const DEPLOYMENT_MESSAGE m = BuildDeploymentMessage(c, nArgument, fPrompt, qvplatform::UserDefaultLangID());
    int h = -1;
    for (int32_t i = 0; i < kDeploymentAttempts; ++i) {
        h = qvplatform::DeploymentChannelOpen();
        if (h >= 0) break;
        // The wait falls between attempts and not after the last, so a channel that stays closed
        // costs three waits, 300 ms, before the silent return.
        if (i + 1 < kDeploymentAttempts) qvplatform::Wait(kDeploymentRetryMs);
    }
    if (h < 0) return;
    for (int32_t i = 0; i < kDeploymentAttempts; ++i) {
        if (qvplatform::DeploymentChannelWrite(h, m.data(), m.size())) break;
        if (i + 1 < kDeploymentAttempts) qvplatform::Wait(kDeploymentRetryMs);
    }
    // Reached after a successful write and after four failed ones alike, so an opened channel is
    // closed in both cases.
    qvplatform::DeploymentChannelClose(h);
}

// Progress and end-of-run reporting of the firmware writer: step and write
// progress to the callbacks and the debug log, the end-of-run report with
// its history record, and the message to a listening deployment tool.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TQVComm;

constexpr size_t kDeploymentMessageSize = 2060;
constexpr size_t kDeploymentTextBytes = 2048;
using DEPLOYMENT_MESSAGE = std::array<uint8_t, kDeploymentMessageSize>;

// What the history record needs beyond the manager.
struct RUN_RECORD {
    std::string szUsDate;     // "%02d/%02d/%04d %02d:%02d:%02d"
    std::string szPortName;   // the port name text of the run
    std::vector<std::string> FileNames;
    std::string szFileMainVersion;
    int32_t nFileMainVersionID = 0;
    std::string szFileBootVersion;
    int32_t nFileBootVersionID = 0;
};

// Step progress of the identification (step 0 to 20).
void ReportStep(TQVComm& comm, int32_t nStep);
// Write progress of the current file; a name longer than 12 characters is
// shortened in place to its first 10 and ".. ".
void ReportWrite(TQVComm& comm, std::string& name, int32_t nLength, int32_t nPercent, int32_t nTenths);
// The run is complete: progress 1000.
void ProgressComplete(TQVComm& comm);

// The end-of-run report: history record (when history is open), the exit
// lines, the relay-service sessions ended, the deployment message. Returns
// the code reduced to its low 16 bits.
int32_t ExitReport(TQVComm& comm, FILE* history, const RUN_RECORD& record, int32_t nCode, int64_t nSeconds);
// One history line for exit code c (already reduced) and result code nCode.
std::string BuildHistoryRecord(const TQVComm& comm, const RUN_RECORD& record, int32_t nCode, int64_t nSeconds);

// The deployment status of an exit code already reduced to 16 bits.
int32_t DeploymentStatus(int32_t c);
// The 2060-byte message; with fPrompt the power-off prompt in the language
// nLangId and status 0.
DEPLOYMENT_MESSAGE BuildDeploymentMessage(int32_t c, uint32_t nArgument, int32_t fPrompt, uint16_t nLangId);
// Sends the message once, best effort: four attempts to connect and four to
// write, 100 ms apart; silent when nobody listens.
void SendDeploymentReport(int32_t c, uint32_t nArgument, int32_t fPrompt);

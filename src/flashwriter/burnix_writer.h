// TBurnixWriter: one run of the firmware writer, for a request
// (flashwriter/writer_request.h) or a console program's argument vector,
// which it parses into one first. BurnixWriterMain is the entry of the
// burnix program and the classic firmware exports; BurnixWriterRun the
// handle interface's.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flashwriter/option_parser.h"
#include "flashwriter/writer_request.h"
#include "flashwriter/report.h"
#include "support/debug.h"

class TEngineContext;
class TQVComm;
class TFirmwareFileList;

// Engine version and build text shown in the banner.
constexpr uint32_t kBurnixWriterVersion = 0x800;
constexpr const char* kBurnixWriterBuild = "Build 08/30/2013";

// Results of the entry that come before any run.
constexpr int32_t kRunInProgress = 1000;
constexpr int32_t kEngineNotCreated = 1002;

// One complete run on the classic exports' context (comm/engine_context.h);
// 1000 at once while another run is active there, 1002 when the engine
// objects cannot be made. argv[0] is ignored.
int32_t BurnixWriterMain(int argc, const char* const* argv);
// One run of a request on ctx's port table, reporting to ctx's receivers,
// stopped by ctx's fWriterCancel: the results of BurnixWriterMain, and no
// argument lines in the banner.
int32_t BurnixWriterRun(TEngineContext& ctx, const WRITER_REQUEST& request);
// Asks the classic exports' run in progress (or, when none, the next one)
// to stop: it ends through the failure path of the step it is in, with
// RC_INTERRUPTED. Any thread; async-signal-safe (one atomic store). A
// handle's run stops through its context's fWriterCancel.
void BurnixWriterCancel();

// A backup, logo or memory file by its name (".bak", ".tlg" or ".qvm" in
// it, without regard to case): a run of one such file restores it without
// identifying the printer first.
bool IsBakFileName(const std::string& path);

// 1 when the port-handler middleware service (resp. the relay service) runs.
int32_t IsOrvel();
int32_t IsLRS();

class TBurnixWriter {
public:
    explicit TBurnixWriter(TEngineContext& ctx);
    ~TBurnixWriter();
    TBurnixWriter(const TBurnixWriter&) = delete;
    TBurnixWriter& operator=(const TBurnixWriter&) = delete;

    // One run; the exit code (the ending's code in its low 16 bits, or 0 for
    // the diagnostic modes). Main parses argv into the request first: a
    // refused argument ends the run before anything is applied.
    int32_t Main(int argc, const char* const* argv);
    int32_t Run(const WRITER_REQUEST& request);

    // The usage text, option lines at level 10, -d lines at level 20.
    void Usage();

private:
    void StartUp();
    // argv null: the version lines only.
    void Banner(int argc, const char* const* argv);
    // Keeps the request and puts it into the manager, log and history.
    void Apply(const WRITER_REQUEST& request);
    // The run of the kept request, by its mode.
    int32_t Dispatch();
    // The port description: heading, port lines, port name text, fPortCheck.
    void DescribePort();
    // Ends a run whose command line holds an argument the tool refuses.
    int32_t Refuse(ARG_REFUSAL refusal, const std::string& arg);
    int32_t SelfTestPrint();
    int32_t NetworkInfoPrint();
    int32_t ParseOnly();
    int32_t DmaTestMode();
    int32_t NullTestMode();
    int32_t PrintTestMode();
    // The firmware run: open, identification, listing, then the file part.
    int32_t RunFirmware();
    // The part of the firmware run that loads, checks and writes files, the
    // communication test with files and the upload. Entered with the
    // printer identified (or IsBak) and in memory-writing mode.
    int32_t RunFirmwareFiles(int32_t fIsBak);
    // Ends the run through the end-of-run report with result code nCode.
    int32_t End(int32_t nCode);
    int64_t ElapsedSeconds() const;
    void CleanUp();

    TDebug Debug;
    std::unique_ptr<TQVComm> pComm;
    std::unique_ptr<TFirmwareFileList> pFiles;   // the run's firmware set
    WRITER_REQUEST Request;
    HISTORY_FILE History;
    RUN_RECORD Record;       // date, port name and files for the history record
    std::string szDate;      // "%04d/%02d/%02d %02d:%02d:%02d"
    int64_t nStartSeconds = 0;
    uint64_t nCommClockStart = 0;
    int32_t fPortCheck = 1;
};

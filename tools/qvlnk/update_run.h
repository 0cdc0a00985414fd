// UpdateRun: the update of one printer: open, compare the printer's ID with
// the (already checked) files, run the writer, close; and its outcome.
// `qvlnk update TARGET` runs one, the fleet one per printer on its own
// thread and handle. Cancel may be called from any thread at any time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "firmware_check.h"
#include "qvlnk.h"
#include "reporter.h"

namespace qvcli {

struct UpdateSettings {
    std::vector<std::string> files;
    int32_t timeoutMs = QVLNK_TIMEOUT_DEFAULT;
    bool writeAll = false;
    bool checkPrinterId = true;
    bool checkInfo03 = true;
    bool highSpeed = true;
    bool negotiation = true;
    bool verbose = false;   // the writer's messages on stderr
    // The version rule, from the printer's main version against the set's:
    // the same version is left alone (nothing written) unless forced, an
    // older set is refused unless downgrades are allowed.
    bool force = false;
    bool allowDowngrade = false;
    // A printer that runs the set's main version is told up to date from
    // its identity alone, without the writer (a fleet's second run then
    // costs one query a printer). Without it the writer decides by every
    // file's version, the boot's too.
    bool skipCurrent = false;
};

struct UpdateOutcome {
    std::string target;
    // updated, up_to_date, downgrade_refused, failed, cancelled,
    // not_started; a plan: would_update, up_to_date, incompatible,
    // downgrade_refused, unreachable
    std::string outcome = "not_started";
    int exitCode = 1;
    qvlnk_result result = QVLNK_OK;
    int32_t writerCode = -1;        // -1: the writer did not run
    std::string writerMessage;
    int32_t filesWritten = -1;      // -1 unknown
    int32_t filesSkipped = -1;
    bool wroteAnything = false;     // a write phase was reported
    std::string reason;             // a failure's text ("" when none)
    std::string hint;
    std::string warning;            // a success the writer warns about
    double seconds = 0;
    std::string before;             // the printer's main version before ("" unknown)
    std::string after;              // ... after the run (or what a plan expects)
    int32_t printerId = -1;

    bool Failed() const { return outcome == "failed" || outcome == "cancelled" || outcome == "not_started"; }
    // The fields of the JSON result, after command, target, ok and exit.
    void AddJson(Json& j) const;
};

class UpdateRun {
public:
    using ProgressFn = std::function<void(const qvlnk_progress&)>;
    using MessageFn = std::function<void(const std::string&)>;

    UpdateRun(std::string target, const FirmwareCheck& files, const UpdateSettings& settings);
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // Runs the update on the calling thread; progress and messages come on
    // this thread too.
    UpdateOutcome Run(const ProgressFn& onProgress, const MessageFn& onMessage = MessageFn());
    // What Run would do, asking the printer only who it is: nothing is
    // written. The outcome is a plan word.
    UpdateOutcome Plan();
    // Whether a failure may pass on its own (no answer, the connection
    // lost, busy), so trying again can help; never a refused file or
    // another printer.
    static bool Transient(const UpdateOutcome& out);
    // Ends the run as soon as it can stop safely.
    void Cancel();

private:
    static void QVLNK_CDECL Progress(const qvlnk_progress* p, void* user);
    static void QVLNK_CDECL Message(const char* text, void* user);
    void Finish(UpdateOutcome& out, qvlnk_result r, const std::string& reason, int32_t kind);
    UpdateOutcome Go(bool planOnly);

    std::string m_target;
    const FirmwareCheck& m_files;
    const UpdateSettings& m_settings;
    const ProgressFn* m_onProgress = nullptr;
    const MessageFn* m_onMessage = nullptr;
    bool m_wrote = false;
    // The writer took the printer out of memory-writing mode (it restarts).
    bool m_modeOut = false;
    std::mutex m_mutex;             // guards m_printer against Cancel
    qvlnk_printer* m_printer = nullptr;
    std::atomic<bool> m_cancelled{false};
};

}  // namespace qvcli

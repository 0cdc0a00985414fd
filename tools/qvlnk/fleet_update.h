// FleetUpdate: one update on many printers, in stages. Each printer gets
// its own handle and its own worker thread (at most --jobs at a time): the
// handle interface keeps every handle's state apart and bounds every wait,
// so a failing or silent printer holds only its own worker, for its own
// time-outs. The files are loaded and checked once, before any printer.
//
// A stage starts when the one before it has ended (and its pause has
// passed). Failures are counted over the whole run: the one after the
// limit stops the run (no printer is started after it; those running
// finish). A transient failure is tried again after the retry delay. The
// journal, when there is one, follows every change. A plan asks every
// printer who it is and writes nothing.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "firmware_check.h"
#include "fleet_table.h"
#include "hosts_list.h"
#include "reporter.h"
#include "rollout_journal.h"
#include "rollout_policy.h"
#include "rollout_report.h"
#include "update_run.h"

namespace qvcli {

struct FleetSetup {
    RolloutPolicy policy;
    RolloutJournal* journal = nullptr;   // null: no --state
    std::vector<JournalFile> files;      // the files' digests
    std::string metricsFile;             // "" none
    bool plan = false;
    std::string resumeCommand;           // how to go on after a stop (for the message)
};

class FleetUpdate {
public:
    FleetUpdate(std::vector<HostEntry> hosts, const FirmwareCheck& files, const UpdateSettings& settings,
                int jobs, const CommonOptions& options, const FleetSetup& setup);
    // Runs every stage; returns the exit code (0 every printer done, 1 some
    // failed, 9 stopped at the failure limit, 10 paused, 130 cancelled).
    int Run();
    // Cancels every run (from the Ctrl-C watcher).
    void Cancel();

private:
    enum class Display { kNone, kPlain, kTable };

    void Worker(const std::vector<size_t>* work, std::atomic<size_t>* next);
    UpdateOutcome RunPrinter(size_t index);
    bool WaitOrCancel(int64_t ms);
    void OnProgress(size_t index, const qvlnk_progress& p);
    void SetStep(size_t index, FleetRow::State state, const std::string& step, bool plainLine);
    void Finished(size_t index, const UpdateOutcome& out);
    void Journal(size_t index, const std::string& outcome, const UpdateOutcome* out);
    void TableLoop();
    int Summary(const std::string& stopped, int pausedAfter);
    Json PrinterJson(size_t index, const UpdateOutcome& out) const;

    std::vector<HostEntry> m_hosts;
    const FirmwareCheck& m_files;
    const UpdateSettings& m_settings;
    int m_jobs;
    CommonOptions m_options;
    FleetSetup m_setup;
    Display m_display = Display::kNone;
    size_t m_allowedFailures = 0;

    std::mutex m_mutex;   // rows, outcomes, attempts, output
    std::vector<FleetRow> m_rows;
    std::vector<std::unique_ptr<UpdateRun>> m_runs;
    std::vector<UpdateOutcome> m_outcomes;
    std::vector<Json> m_attempts;       // per printer: its attempts
    std::vector<int> m_stageOf;         // 0-based
    std::vector<bool> m_doneEarlier;    // a resumed run's printers already done
    std::atomic<size_t> m_failures{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_limitReached{false};
    std::atomic<bool> m_finished{false};
    std::vector<std::pair<std::string, std::string>> m_stageTimes;   // started, ended
    std::string m_started;
    double m_startEpoch = 0;
    std::mutex m_waitMutex;             // pauses and retry delays
    std::condition_variable m_wake;
    FleetTable m_table;
};

}  // namespace qvcli

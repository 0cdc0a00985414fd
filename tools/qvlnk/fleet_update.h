// FleetUpdate: one update on many printers at once. Each printer gets its
// own handle and its own worker thread (at most --jobs at a time): the
// handle interface keeps every handle's state apart and bounds every wait,
// so a failing or silent printer holds only its own worker, for its own
// time-outs. The files are loaded and checked once, before any printer.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "firmware_check.h"
#include "fleet_table.h"
#include "reporter.h"
#include "update_run.h"

namespace qvcli {

class FleetUpdate {
public:
    FleetUpdate(std::vector<std::string> targets, const FirmwareCheck& files, const UpdateSettings& settings,
                int jobs, const CommonOptions& options);
    // Runs every update; returns the exit code (0 none failed, 1 some
    // failed, 130 cancelled).
    int Run();
    // Cancels every run (from the Ctrl-C watcher).
    void Cancel();

private:
    enum class Display { kNone, kPlain, kTable };

    void Worker();
    void OnProgress(size_t index, const qvlnk_progress& p);
    void SetStep(size_t index, FleetRow::State state, const std::string& step, bool plainLine);
    void Finished(size_t index, const UpdateOutcome& out);
    void TableLoop();
    int Summary();

    std::vector<std::string> m_targets;
    const FirmwareCheck& m_files;
    const UpdateSettings& m_settings;
    int m_jobs;
    CommonOptions m_options;
    Display m_display = Display::kNone;

    std::mutex m_mutex;   // rows, runs, outcomes, output
    std::vector<FleetRow> m_rows;
    std::vector<std::unique_ptr<UpdateRun>> m_runs;
    std::vector<UpdateOutcome> m_outcomes;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    FleetTable m_table;
};

}  // namespace qvcli

/*
 * Updates many printers in parallel with a small pool of threads that draw indexes from one shared
 * counter. A worker runs the UpdateRun of its index; progress and the final outcome both pass
 * through SetStep, which changes the row and, without a terminal, prints a line. One index names
 * the same printer in the targets, rows, runs and outcomes, and m_mutex guards what the threads
 * change there. Run joins the workers before it stops the table thread and adds up the outcomes.
 */
#include "fleet_update.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "exit_codes.h"
#include "progress_display.h"
#include "terminal.h"
#include "text_format.h"

namespace qvcli {

namespace {

// Pause between two drawings. Nothing cuts it short, so Run may wait about this long for the table
// thread after the last worker ends.
constexpr auto kTableEvery = std::chrono::milliseconds(250);

// Outcome words other than these three are taken as failures and shown with their reason.
std::string OutcomeStep(const UpdateOutcome& out) {
    if (out.outcome == "updated") return out.warning.empty() ? "updated" : "updated, with a warning";
    if (out.outcome == "up_to_date") return "already up to date, nothing written";
    if (out.outcome == "not_started") return "not started";
    // The line starts with the target already, and the outcome word.
    std::string reason = out.reason;
    // The order matters, as each head is cut only from the front: with target "usb:1" and outcome
    // "failed", "usb:1: failed: no answer" becomes "failed: no answer", then "no answer". The
    // other way round, the outcome word would stay and be shown twice.
    for (const std::string& head : {out.target + ": ", out.outcome + ": "})
        if (reason.rfind(head, 0) == 0) reason.erase(0, head.size());
    return out.outcome + ": " + reason;
}

}  // namespace

// m_files and m_settings are references, so the caller must keep both objects alive until Run has
// returned.
FleetUpdate::FleetUpdate(std::vector<std::string> targets, const FirmwareCheck& files, const UpdateSettings& settings,
                         int jobs, const CommonOptions& options)
    : m_targets(std::move(targets)), m_files(files), m_settings(settings), m_jobs(jobs), m_options(options) {
    m_rows.resize(m_targets.size());
    m_outcomes.resize(m_targets.size());
    for (size_t i = 0; i < m_targets.size(); ++i) {
        m_rows[i].target = m_targets[i];
        m_rows[i].step = "waiting";
        m_outcomes[i].target = m_targets[i];
        // Every run is created here, even those that start late, so Cancel can reach all of them.
        // The parameter has been moved from; only m_targets holds the names now.
        m_runs.push_back(std::make_unique<UpdateRun>(m_targets[i], m_files, m_settings));
    }
    if (!options.quiet) m_display = IsTerminal(stderr) ? Display::kTable : Display::kPlain;
}

void FleetUpdate::Cancel() {
    // Set before the runs are told: a worker whose run ends by the cancel then finds the flag when
    // it takes its next index, and opens no further printer.
    m_cancelled = true;
    // m_runs never changes after construction; each run guards itself.
    for (auto& run : m_runs) run->Cancel();
}

// The caller must hold m_mutex. It is not recursive, so locking it again here would hang the
// callers that already do.
void FleetUpdate::SetStep(size_t index, FleetRow::State state, const std::string& step, bool plainLine) {
    FleetRow& row = m_rows[index];
    // Compared before the row is overwritten. Progress calls that only move the byte count repeat
    // the same step, and would each print a line otherwise.
    bool changed = row.step != step || row.state != state;
    row.state = state;
    row.step = step;
    if (changed && plainLine && m_display == Display::kPlain) {
        std::fprintf(stderr, "%s: %s\n", row.target.c_str(), step.c_str());
        std::fflush(stderr);
    }
}

void FleetUpdate::OnProgress(size_t index, const qvlnk_progress& p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    FleetRow& row = m_rows[index];
    std::string step;
    switch (p.phase) {
    case QVLNK_PHASE_IDENTIFY: step = "identifying"; break;
    case QVLNK_PHASE_WRITE: {
        std::string name = p.file_name ? BaseName(p.file_name) : std::string();
        step = Format("writing %d/%d %s", p.file_index, p.file_count, name.c_str());
        break;
    }
    case QVLNK_PHASE_MODE_OUT: step = "leaving memory mode"; break;
    case QVLNK_PHASE_RESTART: step = "restarting"; break;
    default: step = "verifying"; break;
    }
    row.done = p.bytes_done;
    // Only the write phase passes its total on; in the others the row's total is 0, whatever the
    // library reports.
    row.total = p.phase == QVLNK_PHASE_WRITE ? p.bytes_total : 0;
    SetStep(index, FleetRow::State::kRunning, step, true);
}

// Called once for each index, run or not. The lock is held to the end, so the JSON lines of two
// workers can't mix.
void FleetUpdate::Finished(size_t index, const UpdateOutcome& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcomes[index] = out;
    m_rows[index].seconds = out.seconds;
    m_rows[index].done = m_rows[index].total = 0;
    SetStep(index, out.Failed() ? FleetRow::State::kFailed : FleetRow::State::kDone, OutcomeStep(out), true);
    if (m_options.json) {
        Json j = Json::object();
        j["command"] = "update";
        j["target"] = out.target;
        j["ok"] = !out.Failed();
        j["exit"] = out.exitCode;
        out.AddJson(j);
        if (out.Failed())
            j["error"] = ErrorJson(ResultWord(out.result), out.result, out.reason, out.hint);
        std::fputs((JsonLine(j) + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
}

void FleetUpdate::Worker() {
    for (;;) {
        // The atomic increment gives an index to one worker only. Each worker overshoots once to
        // find its end: 3 targets and 2 workers leave the counter at 5.
        size_t index = m_next++;
        if (index >= m_targets.size()) return;
        // The loop goes on after a cancel, so every remaining printer still gets its outcome, row
        // and JSON line.
        if (m_cancelled) {
            UpdateOutcome out;
            out.target = m_targets[index];
            out.outcome = "not_started";
            out.result = QVLNK_ERR_CANCELLED;
            out.exitCode = kExitInterrupted;
            out.reason = m_targets[index] + ": not started (cancelled)";
            Finished(index, out);
            continue;
        }
        {
            // The lock ends with this block: Run below reports through OnProgress, which takes the
            // same mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            SetStep(index, FleetRow::State::kRunning, "opening", true);
        }
        UpdateRun::ProgressFn progress = [this, index](const qvlnk_progress& p) { OnProgress(index, p); };
        UpdateOutcome out = m_runs[index]->Run(progress);
        Finished(index, out);
    }
}

void FleetUpdate::TableLoop() {
    std::mutex waitMutex;
    std::condition_variable never;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_table.Draw(m_rows);
        }
        if (m_finished) return;
        std::unique_lock<std::mutex> lock(waitMutex);
        // Nobody notifies this variable, so it is a plain timed pause; an early wake-up only
        // redraws sooner. m_mutex is free meanwhile.
        never.wait_for(lock, kTableEvery);
    }
}

int FleetUpdate::Run() {
    std::thread table;
    if (m_display == Display::kTable) table = std::thread([this] { TableLoop(); });
    // 8 jobs for 3 targets start 3 workers; 0 jobs or an empty list still start one.
    int jobs = std::max(1, std::min<int>(m_jobs, static_cast<int>(m_targets.size())));
    std::vector<std::thread> workers;
    for (int i = 0; i < jobs; ++i) workers.emplace_back([this] { Worker(); });
    for (std::thread& w : workers) w.join();
    // The table thread leaves its loop only on this flag, so it must be set before the join.
    m_finished = true;
    if (table.joinable()) table.join();
    return Summary();
}

int FleetUpdate::Summary() {
    int updated = 0, current = 0, failed = 0, notStarted = 0;
    for (const UpdateOutcome& o : m_outcomes) {
        if (o.outcome == "updated") ++updated;
        else if (o.outcome == "up_to_date") ++current;
        else if (o.outcome == "not_started") ++notStarted;
        else ++failed;
    }
    // A printer that was not started spoils success just as a failed one does.
    int code = failed + notStarted == 0 ? kExitOk : kExitFailed;
    // A cancel decides the exit code even when every printer was already updated.
    if (m_cancelled) code = kExitInterrupted;
    if (m_options.json) {
        Json j = Json::object();
        j["command"] = "update";
        j["ok"] = code == kExitOk;
        j["exit"] = code;
        j["summary"] = {{"printers", static_cast<int>(m_outcomes.size())}, {"updated", updated},
                        {"up_to_date", current}, {"failed", failed}, {"not_started", notStarted}};
        std::fputs((JsonLine(j) + "\n").c_str(), stdout);
        std::fflush(stdout);
        return code;
    }
    std::printf("%d printer%s: %d updated, %d already up to date, %d failed", static_cast<int>(m_outcomes.size()),
                m_outcomes.size() == 1 ? "" : "s", updated, current, failed);
    if (notStarted) std::printf(", %d not started", notStarted);
    std::printf("\n");
    for (const UpdateOutcome& o : m_outcomes) {
        if (o.outcome == "updated" && !o.warning.empty()) std::printf("  warning %s: %s\n", o.target.c_str(), o.warning.c_str());
        if (!o.Failed()) continue;
        std::string line = o.reason;
        if (!o.hint.empty()) line += " (" + o.hint + ")";
        std::printf("  failed  %s\n", line.c_str());
    }
    std::fflush(stdout);
    return code;
}

}  // namespace qvcli

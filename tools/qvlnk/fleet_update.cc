/*
 * Updates a list of printers stage by stage, or only plans it, and reports the result as text,
 * JSON, a metrics file and a journal. Run cuts the list into stages and starts a pool of threads
 * for each; a Worker takes the next index, RunPrinter makes the attempts and Finished records and
 * prints the outcome. Between stages Run decides whether to go on, and at the end it gives the
 * printers it did not reach an outcome too, before Summary adds everything up. The per-printer
 * vectors share one index, the host's place in the list. m_mutex guards the rows, attempts and
 * outcomes while threads run; cancelling goes through atomic flags and a condition variable.
 */
#include "fleet_update.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "atomic_file.h"
#include "exit_codes.h"
#include "progress_display.h"
#include "terminal.h"
#include "text_format.h"

namespace qvcli {

namespace {

constexpr auto kTableEvery = std::chrono::milliseconds(250);
// glibc gives each thread that meets contention an arena of its own (up to
// eight per core) and keeps what it freed there: with 64 updates at once
// that held a third of qvlnk's peak memory (52 MiB against 37 MiB with four
// arenas, bench/rollout_fleet.sh), for no measurable speed.
constexpr int kMallocArenas = 4;

std::string OutcomeStep(const UpdateOutcome& out) {
    if (out.outcome == "updated") return out.warning.empty() ? "updated" : "updated, with a warning";
    if (out.outcome == "up_to_date") return "already up to date, nothing written";
    if (out.outcome == "not_started") return "not started";
    if (out.outcome == "skipped") return "done in an earlier run, skipped";
    if (out.outcome == "would_update") return "would update: " + out.before + " -> " + out.after;
    if (out.outcome == "downgrade_refused" || out.outcome == "incompatible" || out.outcome == "unreachable" ||
        out.outcome == "failed" || out.outcome == "cancelled") {
        // The line starts with the target already, and the outcome word.
        std::string reason = out.reason;
        // Each head is cut at most once and in this order. With target "lab1" and outcome
        // "failed", the reason "lab1: failed: no answer" shrinks to "no answer", and the step
        // reads "failed: no answer".
        for (const std::string& head : {out.target + ": ", out.outcome + ": ", std::string("downgrade refused: ")})
            if (reason.rfind(head, 0) == 0) reason.erase(0, head.size());
        return out.outcome + ": " + reason;
    }
    return out.outcome;
}

// An incompatible printer or a refused downgrade is still an answer to the question a plan asks,
// so neither makes the plan fail. Only a printer that gave no answer does.
bool PlanMade(const UpdateOutcome& out) { return out.outcome != "unreachable" && out.outcome != "cancelled" && out.outcome != "not_started"; }

// A wait as people read it: "0.3 s", "30 s", "05:00".
std::string WaitText(int64_t ms) {
    if (ms < 60000) return Format("%g s", static_cast<double>(ms) / 1000.0);
    return FormatDuration(static_cast<double>(ms) / 1000.0);
}

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

// Sizes the per-printer vectors once, so that later threads only write into existing slots and
// nothing is reallocated under a reader. Run may skip a printer whose journal entry counts as
// done; that is decided here, before this run writes to the journal.
FleetUpdate::FleetUpdate(std::vector<HostEntry> hosts, const FirmwareCheck& files, const UpdateSettings& settings,
                         int jobs, const CommonOptions& options, const FleetSetup& setup)
    : m_hosts(std::move(hosts)), m_files(files), m_settings(settings), m_jobs(jobs), m_options(options),
      m_setup(setup) {
    size_t n = m_hosts.size();
    m_rows.resize(n);
    m_outcomes.resize(n);
    m_attempts.assign(n, Json::array());
    m_stageOf.assign(n, 0);
    m_doneEarlier.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        m_rows[i].target = m_hosts[i].target;
        m_rows[i].step = "waiting";
        m_outcomes[i].target = m_hosts[i].target;
        m_runs.push_back(std::make_unique<UpdateRun>(m_hosts[i].target, m_files, m_settings));
        JournalPrinter earlier;
        if (m_setup.journal && m_setup.journal->Find(m_hosts[i].target, &earlier) && RolloutJournal::Done(earlier))
            m_doneEarlier[i] = true;
    }
    // The limit is worked out from the whole list, including printers that an earlier run has
    // done.
    if (m_setup.policy.limitFailures) m_allowedFailures = m_setup.policy.maxFailures.Of(n);
    if (!options.quiet) m_display = IsTerminal(stderr) ? Display::kTable : Display::kPlain;
}

void FleetUpdate::Cancel() {
    m_cancelled = true;
    {
        // The empty lock matters: a waiter holds this mutex from testing m_cancelled until it
        // sleeps, so taking it after setting the flag makes sure that the notification below finds
        // the waiter asleep or the flag already seen.
        std::lock_guard<std::mutex> lock(m_waitMutex);
    }
    m_wake.notify_all();
    // m_runs never changes after construction; each run guards itself.
    for (auto& run : m_runs) run->Cancel();
}

// False means cancelled, also when the cancel arrives just as the time runs out. Reaching the
// failure limit does not wake this wait.
bool FleetUpdate::WaitOrCancel(int64_t ms) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_cancelled.load(); });
    return !m_cancelled;
}

// The caller must hold m_mutex. Progress reports repeat the same step many times with new byte
// counts, so a plain line is printed only when the step or state differs from the last one.
void FleetUpdate::SetStep(size_t index, FleetRow::State state, const std::string& step, bool plainLine) {
    FleetRow& row = m_rows[index];
    bool changed = row.step != step || row.state != state;
    row.state = state;
    row.step = step;
    if (changed && plainLine && m_display == Display::kPlain) {
        std::fprintf(stderr, "%s: %s\n", row.target.c_str(), step.c_str());
        std::fflush(stderr);
    }
}

// Called from inside UpdateRun::Run on the worker's thread. It takes m_mutex itself, so the worker
// must not hold that lock while the update runs.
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
    // A byte total is kept only while writing; in the other phases it is set to 0, so an old
    // file's total does not stay in the row.
    row.total = p.phase == QVLNK_PHASE_WRITE ? p.bytes_total : 0;
    SetStep(index, FleetRow::State::kRunning, step, true);
}

// Does nothing without a journal or in a plan, since a plan changes no printer. out is null for
// the mark made before the first attempt, which then has no versions or error.
void FleetUpdate::Journal(size_t index, const std::string& outcome, const UpdateOutcome* out) {
    if (!m_setup.journal || m_setup.plan) return;
    JournalPrinter p;
    p.stage = m_stageOf[index] + 1;
    p.outcome = outcome;
    if (out) {
        p.before = out->before;
        p.after = out->after;
        if (out->Failed() || out->outcome == "downgrade_refused") p.error = out->reason;
    }
    {
        // The lock covers only the count of attempts and is released before the journal is called,
        // so a slow journal does not hold up progress or the table.
        std::lock_guard<std::mutex> lock(m_mutex);
        p.attempts = static_cast<int>(m_attempts[index].size());
    }
    m_setup.journal->Set(m_hosts[index].target, p);
}

// The caller holds m_mutex, as the attempts are read here. A plan returns early with its own set
// of keys and has neither stage nor attempts.
Json FleetUpdate::PrinterJson(size_t index, const UpdateOutcome& out) const {
    Json j = Json::object();
    j["command"] = "update";
    j["target"] = out.target;
    Json labels = Json::object();
    for (const auto& [k, v] : m_hosts[index].labels) labels[k] = v;
    if (m_setup.plan) {
        j["ok"] = PlanMade(out);
        j["exit"] = PlanMade(out) ? kExitOk : out.exitCode;
        j["plan"] = out.outcome;
        j["before"] = out.before.empty() ? Json(nullptr) : Json(out.before);
        j["after"] = out.after.empty() ? Json(nullptr) : Json(out.after);
        j["printer_id"] = out.printerId < 0 ? Json(nullptr) : Json(out.printerId);
        j["reason"] = out.outcome == "would_update" || out.outcome == "up_to_date" ? std::string() : out.reason;
        j["labels"] = labels;
        if (!PlanMade(out)) j["error"] = ErrorJson(ResultWord(out.result), out.result, out.reason, out.hint);
        return j;
    }
    bool ok = !out.Failed() && out.outcome != "downgrade_refused";
    j["ok"] = ok;
    // A refused downgrade is reported as not ok with kExitFile, whatever exit code the outcome
    // itself carries.
    j["exit"] = out.outcome == "downgrade_refused" ? static_cast<int>(kExitFile) : out.exitCode;
    out.AddJson(j);
    j["stage"] = m_stageOf[index] + 1;
    j["attempts"] = m_attempts[index];
    j["labels"] = labels;
    if (out.Failed()) j["error"] = ErrorJson(ResultWord(out.result), out.result, out.reason, out.hint);
    if (out.outcome == "downgrade_refused")
        j["error"] = ErrorJson("downgrade_refused", QVLNK_ERR_FILE, out.reason, "--allow-downgrade writes older files");
    return j;
}

// Called once per printer, from a worker or from Run's own thread, after the last attempt. A
// printer that fails three times and then gives up therefore counts as one failure.
void FleetUpdate::Finished(size_t index, const UpdateOutcome& out) {
    bool counts = out.Failed() && out.outcome != "not_started" && out.outcome != "cancelled" && !m_setup.plan;
    // The limit is the number still allowed: with 2, the first and second failure go by and the
    // third sets m_limitReached. Without a limit m_failures is not counted at all.
    if (counts && m_setup.policy.limitFailures && ++m_failures > m_allowedFailures) m_limitReached = true;
    std::string line;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes[index] = out;
        m_rows[index].seconds = out.seconds;
        m_rows[index].done = m_rows[index].total = 0;
        bool bad = m_setup.plan ? !PlanMade(out) : out.Failed();
        SetStep(index, bad ? FleetRow::State::kFailed : FleetRow::State::kDone, OutcomeStep(out), true);
        // Built and written under m_mutex, so that lines from several workers do not mix on
        // stdout.
        if (m_options.json) line = JsonLine(PrinterJson(index, out)) + "\n";
        if (!line.empty()) {
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
    }
    // A skipped printer is not journaled, which leaves the entry of the earlier run as it was.
    if (out.outcome != "skipped") Journal(index, out.outcome, &out);
}

// Tries one printer until it succeeds, fails in a way that is not transient, runs out of retries
// or is cancelled, and returns the last attempt's outcome. The failure limit is not looked at
// here, so a printer already started still gets its retries.
UpdateOutcome FleetUpdate::RunPrinter(size_t index) {
    Journal(index, "running", nullptr);
    UpdateRun& run = *m_runs[index];
    UpdateRun::ProgressFn progress = [this, index](const qvlnk_progress& p) { OnProgress(index, p); };
    const RolloutPolicy& policy = m_setup.policy;
    UpdateOutcome out;
    for (int attempt = 1;; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            SetStep(index, FleetRow::State::kRunning, m_setup.plan ? "asking" : "opening", true);
        }
        // Runs without m_mutex, which OnProgress takes; holding it here would deadlock on the
        // first progress report.
        out = m_setup.plan ? run.Plan() : run.Run(progress);
        Json a = Json::object();
        a["attempt"] = attempt;
        a["outcome"] = out.outcome;
        a["error"] = out.Failed() ? Json(FailureCode(out)) : Json(nullptr);
        a["message"] = out.Failed() ? out.reason : std::string();
        // Cut to whole milliseconds, not rounded: 1.23456 becomes 1.234.
        a["seconds"] = static_cast<double>(static_cast<int64_t>(out.seconds * 1000)) / 1000.0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_attempts[index].push_back(a);
        }
        // Tested after the attempt is recorded, so the last one is in the list too. With 2
        // retries, attempts 1 and 2 may be followed by another and attempt 3 ends the loop.
        if (m_setup.plan || !UpdateRun::Transient(out) || attempt > policy.retries || m_cancelled) break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            SetStep(index, FleetRow::State::kRunning,
                    Format("retrying in %s (attempt %d of %d): %s", WaitText(policy.retryDelayMs).c_str(),
                           attempt + 1, policy.retries + 1, OutcomeStep(out).c_str()),
                    true);
        }
        // When cancelled during the wait, out still holds the failure of the attempt before, and
        // that is what gets reported.
        if (!WaitOrCancel(policy.retryDelayMs)) break;
    }
    return out;
}

void FleetUpdate::Worker(const std::vector<size_t>* work, std::atomic<size_t>* next) {
    for (;;) {
        // The shared counter gives each index to one worker only. It runs past the end, once per
        // worker, which is how they learn that the stage is done.
        size_t at = (*next)++;
        if (at >= work->size()) return;
        size_t index = (*work)[at];
        // After a cancel or the failure limit the workers still go through the remaining indexes,
        // so that these printers get an outcome, a line and a journal entry. When both flags are
        // set, the cancel decides the wording and exit code.
        if (m_cancelled || m_limitReached) {
            UpdateOutcome out;
            out.target = m_hosts[index].target;
            out.outcome = "not_started";
            out.result = QVLNK_ERR_CANCELLED;
            out.exitCode = m_cancelled ? kExitInterrupted : kExitFailureLimit;
            out.reason = out.target + (m_cancelled ? ": not started (cancelled)" : ": not started (the failure limit was reached)");
            Finished(index, out);
            continue;
        }
        Finished(index, RunPrinter(index));
    }
}

void FleetUpdate::TableLoop() {
    std::mutex waitMutex;
    std::condition_variable never;
    for (;;) {
        {
            // Holding m_mutex while drawing keeps the rows from changing halfway, and makes
            // workers that set a step wait for the drawing.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_table.Draw(m_rows);
        }
        if (m_finished) return;
        std::unique_lock<std::mutex> lock(waitMutex);
        // Nothing notifies `never`, so this is a plain sleep. Once m_finished is set, the join in
        // Run can wait for the rest of one interval.
        never.wait_for(lock, kTableEvery);
    }
}

int FleetUpdate::Run() {
    m_started = UtcNow(&m_startEpoch);
#if defined(__GLIBC__)
    // Applies to the whole process and is set before the threads below start, because glibc hands
    // out arenas as threads begin to allocate.
    mallopt(M_ARENA_MAX, kMallocArenas);
#endif
    std::thread table;
    if (m_display == Display::kTable) table = std::thread([this] { TableLoop(); });
    const size_t n = m_hosts.size();
    // A plan is one single stage, since it writes nothing that would need a trial group first.
    std::vector<size_t> sizes = m_setup.plan ? std::vector<size_t>{n} : StageSizes(m_setup.policy.stages, n);
    {
        size_t at = 0;
        // Printers go to stages in list order: sizes of 1 and 4 give the stage numbers 0, 1, 1, 1,
        // 1. This relies on the sizes not adding up to more than n.
        for (size_t s = 0; s < sizes.size(); ++s)
            for (size_t k = 0; k < sizes[s]; ++k) m_stageOf[at++] = static_cast<int>(s);
    }
    m_stageTimes.assign(sizes.size(), {});
    std::vector<bool> ran(n, false);
    // Printers done earlier are finished before the first stage, so they take no worker.
    // m_doneEarlier is set only when there is a journal, which is why the pointer is used below
    // without a test.
    for (size_t i = 0; i < n; ++i)
        if (m_doneEarlier[i] && !m_setup.plan) {
            UpdateOutcome out;
            out.target = m_hosts[i].target;
            out.outcome = "skipped";
            out.result = QVLNK_OK;
            out.exitCode = kExitOk;
            JournalPrinter earlier;
            if (m_setup.journal->Find(out.target, &earlier)) {
                out.before = earlier.before;
                out.after = earlier.after;
            }
            ran[i] = true;
            Finished(i, out);
        }

    std::string stopped;
    int pausedAfter = 0;
    size_t first = 0;
    for (size_t s = 0; s < sizes.size(); ++s) {
        std::vector<size_t> work;
        for (size_t i = first; i < first + sizes[s]; ++i)
            if (!ran[i]) work.push_back(i);
        // Moved to the end of this stage before any way out of the loop, so the check for later
        // work further down starts at the next stage.
        first += sizes[s];
        if (m_cancelled || m_limitReached) break;
        // A stage whose printers were all skipped gets no times and no pause after it.
        if (work.empty()) continue;
        if (m_setup.journal) m_setup.journal->SetRun("running", static_cast<int>(s + 1));
        m_stageTimes[s].first = UtcNow();
        std::atomic<size_t> next{0};
        int jobs = std::max(1, std::min<int>(m_jobs, static_cast<int>(work.size())));
        std::vector<std::thread> workers;
        for (int w = 0; w < jobs; ++w) workers.emplace_back([this, &work, &next] { Worker(&work, &next); });
        // The workers refer to `work` and `next`, which live only in this pass of the loop, so
        // they must be joined before it ends.
        for (std::thread& w : workers) w.join();
        // Includes the printers that a worker marked as not started; otherwise the loop after the
        // stages would finish them a second time.
        for (size_t i : work) ran[i] = true;
        m_stageTimes[s].second = UtcNow();
        std::string error;
        // The journal has to be on disk before the next stage begins, or a later run could not
        // tell what was done. A failure here therefore ends the run.
        if (m_setup.journal && !m_setup.journal->Flush(&error)) {
            stopped = "state_file";
            std::fprintf(stderr, "qvlnk update: the run stops: %s\n", error.c_str());
            break;
        }
        if (m_limitReached || m_cancelled) break;
        bool more = false;
        // Looks for work in later stages, so that a run does not pause when only skipped printers
        // follow.
        for (size_t i = first; i < n && !more; ++i) more = !ran[i];
        if (!more) break;
        if (m_setup.policy.manualPause) {
            stopped = "paused";
            pausedAfter = static_cast<int>(s + 1);
            break;
        }
        if (m_setup.policy.pauseMs > 0) {
            if (!m_options.quiet && m_display == Display::kPlain) {
                std::lock_guard<std::mutex> lock(m_mutex);
                std::fprintf(stderr, "stage %d of %d done; the next starts in %s\n", static_cast<int>(s + 1),
                             static_cast<int>(sizes.size()), WaitText(m_setup.policy.pauseMs).c_str());
                std::fflush(stderr);
            }
            if (!WaitOrCancel(m_setup.policy.pauseMs)) break;
        }
    }
    // The first reason stays: a pause or a state file error is not replaced, and the failure limit
    // goes before a cancel. The exit code in Summary is chosen the other way round, with the
    // cancel last and strongest.
    if (m_limitReached && stopped.empty()) stopped = "max_failures";
    if (m_cancelled && stopped.empty()) stopped = "cancelled";
    // Every printer no stage reached.
    for (size_t i = 0; i < n; ++i) {
        if (ran[i]) continue;
        UpdateOutcome out;
        out.target = m_hosts[i].target;
        out.outcome = "not_started";
        out.result = QVLNK_ERR_CANCELLED;
        out.exitCode = stopped == "paused" ? kExitPaused : m_cancelled ? kExitInterrupted : kExitFailureLimit;
        out.reason = out.target + ": not started (" +
                     (stopped == "paused" ? std::string("paused after stage ") + std::to_string(pausedAfter)
                      : m_cancelled       ? std::string("cancelled")
                      : stopped == "state_file" ? std::string("the state file cannot be written")
                                          : std::string("the failure limit was reached")) + ")";
        Finished(i, out);
    }
    // Set only after the last Finished, and before the join, which would otherwise wait for ever
    // on the table thread.
    m_finished = true;
    if (table.joinable()) table.join();
    return Summary(stopped, pausedAfter);
}

// Runs after the workers and the table thread have been joined, so it reads the outcomes and
// attempts without m_mutex.
int FleetUpdate::Summary(const std::string& stopped, int pausedAfter) {
    RolloutReport report;
    report.started = m_started;
    report.startEpoch = m_startEpoch;
    report.ended = UtcNow(&report.endEpoch);
    report.files = m_setup.files;
    report.stopped = stopped;
    const size_t stageCount = m_stageTimes.size();
    report.stages.resize(stageCount);
    for (size_t s = 0; s < stageCount; ++s) {
        report.stages[s].started = m_stageTimes[s].first;
        report.stages[s].ended = m_stageTimes[s].second;
    }
    std::map<std::string, int> planCounts;
    bool planOk = true;
    bool anyFailed = false;
    for (size_t i = 0; i < m_outcomes.size(); ++i) {
        const UpdateOutcome& o = m_outcomes[i];
        int attempts = static_cast<int>(m_attempts[i].size());
        report.stages[static_cast<size_t>(m_stageOf[i])].Add(o, attempts);
        report.total.Add(o, attempts);
        ++planCounts[o.outcome];
        if (!PlanMade(o)) planOk = false;
        // Printers not started and refused downgrades count here as well, so a run that left one
        // out does not end with kExitOk.
        if (o.outcome != "updated" && o.outcome != "up_to_date" && o.outcome != "skipped") anyFailed = true;
    }
    int code = kExitOk;
    if (m_setup.plan) code = planOk ? kExitOk : kExitFailed;
    else if (anyFailed) code = kExitFailed;
    // The order sets the priority, as a later line overrides an earlier one: cancelled beats
    // paused and the failure limit, and these beat a plain failure.
    if (stopped == "max_failures") code = kExitFailureLimit;
    if (stopped == "paused") code = kExitPaused;
    if (m_cancelled) code = kExitInterrupted;

    if (m_setup.journal && !m_setup.plan) {
        m_setup.journal->SetRun(stopped.empty() ? "finished" : stopped, pausedAfter);
        std::string error;
        if (!m_setup.journal->Flush(&error)) {
            std::fprintf(stderr, "qvlnk update: %s\n", error.c_str());
            // A file error changes only a successful code, so it does not hide a failed update or
            // a stop.
            if (code == kExitOk) code = kExitFile;
        }
    }
    if (!m_setup.metricsFile.empty() && !m_setup.plan) {
        std::string error;
        // The metrics carry the code as it stands now: a journal error above is included, while an
        // error in writing this very file can show only in the exit code.
        if (!AtomicFile::Replace(m_setup.metricsFile, report.Metrics(code), &error)) {
            std::fprintf(stderr, "qvlnk update: %s\n", error.c_str());
            if (code == kExitOk) code = kExitFile;
        }
    }

    static const char* const kPlanWords[] = {"would_update", "up_to_date", "incompatible", "downgrade_refused", "unreachable"};
    const int printers = static_cast<int>(m_outcomes.size());
    if (m_options.json) {
        Json j = Json::object();
        j["command"] = "update";
        j["ok"] = code == kExitOk;
        j["exit"] = code;
        if (m_setup.plan) {
            Json s = Json{{"printers", printers}};
            // Reading through [] adds a missing word with 0, so the summary has the same keys in
            // each plan.
            for (const char* w : kPlanWords) s[w] = planCounts[w];
            j["plan"] = true;
            j["summary"] = s;
        } else {
            j["summary"] = report.SummaryJson();
            if (m_setup.journal) j["state_file"] = m_setup.journal->Path();
            // The command to go on is given for a pause, the failure limit and a state file error,
            // but not after a cancel.
            if (!stopped.empty() && stopped != "cancelled") j["resume"] = m_setup.resumeCommand;
        }
        std::fputs((JsonLine(j) + "\n").c_str(), stdout);
        std::fflush(stdout);
        return code;
    }
    if (m_setup.plan) {
        size_t width = 6;
        for (const UpdateOutcome& o : m_outcomes) width = std::max(width, o.target.size());
        std::printf("%-*s  %-17s  %-16s  %-16s  %s\n", static_cast<int>(width), "TARGET", "PLAN", "BEFORE", "AFTER", "REASON");
        for (const UpdateOutcome& o : m_outcomes) {
            std::string reason = o.outcome == "would_update" || o.outcome == "up_to_date" ? "" : OutcomeStep(o);
            // The PLAN column already shows the outcome word, so the text is cut after its first
            // colon: "unreachable: no answer" leaves "no answer".
            size_t colon = reason.find(": ");
            if (colon != std::string::npos) reason.erase(0, colon + 2);
            std::printf("%-*s  %-17s  %-16s  %-16s  %s\n", static_cast<int>(width), o.target.c_str(), o.outcome.c_str(),
                        o.before.empty() ? "-" : o.before.c_str(), o.after.empty() ? "-" : o.after.c_str(), reason.c_str());
        }
        std::printf("%s: %d would update, %d up to date, %d incompatible, %d downgrade refused, %d unreachable\n",
                    Plural(printers, "printer", "printers").c_str(), planCounts["would_update"], planCounts["up_to_date"],
                    planCounts["incompatible"], planCounts["downgrade_refused"], planCounts["unreachable"]);
        std::fflush(stdout);
        return code;
    }
    const StageCounts& t = report.total;
    std::printf("%s: %d updated, %d already up to date, %d failed", Plural(printers, "printer", "printers").c_str(),
                t.updated, t.upToDate, t.failed);
    // These counts appear only when they are not zero, while the stage lines below give theirs in
    // full.
    if (t.skipped) std::printf(", %d skipped", t.skipped);
    if (t.notStarted) std::printf(", %d not started", t.notStarted);
    if (t.retried) std::printf(", %d retried", t.retried);
    std::printf("\n");
    if (stageCount > 1) {
        for (size_t s = 0; s < stageCount; ++s) {
            const StageCounts& c = report.stages[s];
            std::printf("  stage %d: %s: %d updated, %d up to date, %d failed, %d skipped, %d not started\n",
                        static_cast<int>(s + 1), Plural(c.printers, "printer", "printers").c_str(), c.updated,
                        c.upToDate, c.failed, c.skipped, c.notStarted);
        }
    }
    for (const UpdateOutcome& o : m_outcomes) {
        if (o.outcome == "updated" && !o.warning.empty()) std::printf("  warning %s: %s\n", o.target.c_str(), o.warning.c_str());
        if (o.outcome == "downgrade_refused") std::printf("  skipped %s\n", o.reason.c_str());
        // Printers not started are left to the counts above; listing them here would bury the real
        // failures.
        if (!o.Failed() || o.outcome == "not_started") continue;
        std::string line = o.reason;
        if (!o.hint.empty()) line += " (" + o.hint + ")";
        std::printf("  failed  %s\n", line.c_str());
    }
    std::fflush(stdout);
    // This and the pause message go to stderr, which keeps stdout to the report itself.
    if (stopped == "max_failures")
        std::fprintf(stderr, "qvlnk update: stopped: %d printers failed, more than --max-failures allows (%d); %d not started; "
                             "go on with: %s\n",
                     static_cast<int>(m_failures.load()), static_cast<int>(m_allowedFailures), t.notStarted,
                     m_setup.resumeCommand.c_str());
    if (stopped == "paused")
        std::fprintf(stderr, "qvlnk update: paused after stage %d of %d (--pause manual); go on with: %s\n", pausedAfter,
                     static_cast<int>(stageCount), m_setup.resumeCommand.c_str());
    return code;
}

}  // namespace qvcli

// RolloutReport: the counts of a fleet update, per stage and in all:
// updated, up to date, failed (by error code), skipped, not started,
// retried; with the run's start and end and the files' digests. It makes
// the JSON summary line and the Prometheus text of --metrics-file.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "reporter.h"
#include "rollout_journal.h"
#include "update_run.h"

namespace qvcli {

struct StageCounts {
    int printers = 0, updated = 0, upToDate = 0, failed = 0, skipped = 0, notStarted = 0, retried = 0;
    std::map<std::string, int> failedByCode;
    std::string started, ended;   // "" for a stage that did not start

    void Add(const UpdateOutcome& out, int attempts);
    Json ToJson() const;
};

// The word a failure is counted under: the error word ("timeout"), or for
// the writer's failures "firmware_" and its code ("firmware_102").
std::string FailureCode(const UpdateOutcome& out);

class RolloutReport {
public:
    std::vector<StageCounts> stages;
    StageCounts total;
    std::string started, ended;
    double startEpoch = 0, endEpoch = 0;
    std::vector<JournalFile> files;
    std::string stopped;   // "", "max_failures", "paused", "cancelled", "state_file"

    Json SummaryJson() const;
    // The Prometheus text format, with the exit code of the run.
    std::string Metrics(int exitCode) const;
};

}  // namespace qvcli

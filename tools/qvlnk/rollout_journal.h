// RolloutJournal: the state file of a fleet update (--state FILE), written
// as the run goes: per printer its stage, its outcome ("running" while it
// runs) and attempts, and the identity of the files (their SHA-256). Each
// change replaces the file as a whole (AtomicFile), so a run killed at any
// moment leaves the last state readable; changes that come while a write
// is under way are taken into the next write. `--resume` reads it back: a
// printer done (updated or already up to date) is never run again, an
// interrupted one is run again from its start.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "reporter.h"

namespace qvcli {

struct JournalFile {
    std::string path;
    std::string sha256;
};

struct JournalPrinter {
    int stage = 0;                  // 1-based
    std::string outcome = "pending";
    int attempts = 0;
    std::string before, after;
    std::string error;              // a failure's message
};

class RolloutJournal {
public:
    // A new journal at `path` for these files; refused when the file is
    // there already (it is a run's state: --resume continues it).
    bool Create(const std::string& path, const std::vector<JournalFile>& files, std::string* error);
    // The journal of an earlier run, for --resume; refused when it is not
    // one or names other files (by digest).
    bool Resume(const std::string& path, const std::vector<JournalFile>& files, std::string* error);

    bool Active() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    // The state of a printer the journal names; false for one it does not.
    bool Find(const std::string& target, JournalPrinter* out) const;
    static bool Done(const JournalPrinter& p) { return p.outcome == "updated" || p.outcome == "up_to_date"; }

    // Records a printer's state (written at once, or with the next write).
    void Set(const std::string& target, const JournalPrinter& p);
    // The run's own state: "running", "finished", "paused", "stopped",
    // "cancelled"; and the stage it is at.
    void SetRun(const std::string& status, int stage);
    // Writes what is not yet written; false with the reason of a write
    // that failed (then or earlier).
    bool Flush(std::string* error);
    // The first write failure, "" when none.
    std::string WriteError() const;

private:
    std::string Text();   // with m_mutex held
    void Write();

    std::string m_path;
    mutable std::mutex m_mutex;   // the state below
    std::vector<JournalFile> m_files;
    std::string m_started, m_status = "running";
    int m_stage = 0;
    std::vector<std::string> m_order;
    std::map<std::string, JournalPrinter> m_printers;
    bool m_dirty = false;
    std::string m_writeError;
    std::mutex m_writeMutex;      // one write at a time
};

// UTC now as 2027-01-03T18:04:05Z; the seconds since 1970 in *epoch.
std::string UtcNow(double* epoch = nullptr);

}  // namespace qvcli

#include "rollout_journal.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "text_format.h"

namespace qvcli {

namespace {

constexpr int kJournalFormat = 1;
constexpr size_t kMaxJournalBytes = 64 * 1024 * 1024;

bool SameFiles(const std::vector<JournalFile>& a, const std::vector<JournalFile>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].sha256 != b[i].sha256) return false;
    return true;
}

}  // namespace

std::string UtcNow(double* epoch) {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    if (epoch) *epoch = std::chrono::duration<double>(now.time_since_epoch()).count();
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool RolloutJournal::Create(const std::string& path, const std::vector<JournalFile>& files, std::string* error) {
    if (std::ifstream(path).good()) {
        *error = path + ": a state file of an earlier run is there; continue it with --resume, or remove it";
        return false;
    }
    if (!AtomicFile::CanReplace(path, error)) return false;
    m_path = path;
    m_files = files;
    m_started = UtcNow();
    m_dirty = true;
    return Flush(error);
}

bool RolloutJournal::Resume(const std::string& path, const std::vector<JournalFile>& files, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": no state file to resume (give the --state FILE of the run to continue)";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().size() > kMaxJournalBytes) {
        *error = path + ": too large for a state file";
        return false;
    }
    Json j = Json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("qvlnk_rollout_state", 0) != kJournalFormat ||
        !j.contains("printers") || !j["printers"].is_object() || !j.contains("files") || !j["files"].is_array()) {
        *error = path + ": not a state file of qvlnk update";
        return false;
    }
    std::vector<JournalFile> had;
    for (const Json& f : j["files"]) {
        if (!f.is_object()) continue;
        had.push_back({f.value("path", ""), f.value("sha256", "")});
    }
    if (!SameFiles(had, files)) {
        std::string names;
        for (const JournalFile& f : had) names += (names.empty() ? "" : ", ") + BaseName(f.path);
        *error = path + ": the run it holds wrote other files (" + names + ", by their SHA-256); resume it with those";
        return false;
    }
    m_path = path;
    m_files = files;
    m_started = j.value("started", UtcNow());
    for (const auto& [target, p] : j["printers"].items()) {
        if (!p.is_object()) continue;
        JournalPrinter jp;
        jp.stage = p.value("stage", 0);
        jp.outcome = p.value("outcome", "pending");
        jp.attempts = p.value("attempts", 0);
        jp.before = p.value("before", "");
        jp.after = p.value("after", "");
        jp.error = p.value("error", "");
        m_order.push_back(target);
        m_printers[target] = jp;
    }
    m_status = "running";
    m_dirty = true;
    return Flush(error);
}

bool RolloutJournal::Find(const std::string& target, JournalPrinter* out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_printers.find(target);
    if (it == m_printers.end()) return false;
    *out = it->second;
    return true;
}

void RolloutJournal::Set(const std::string& target, const JournalPrinter& p) {
    if (!Active()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_printers.count(target)) m_order.push_back(target);
        m_printers[target] = p;
        m_dirty = true;
    }
    Write();
}

void RolloutJournal::SetRun(const std::string& status, int stage) {
    if (!Active()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
        m_stage = stage;
        m_dirty = true;
    }
    Write();
}

std::string RolloutJournal::Text() {
    Json j = Json::object();
    j["qvlnk_rollout_state"] = kJournalFormat;
    j["status"] = m_status;
    j["stage"] = m_stage;
    j["started"] = m_started;
    j["updated"] = UtcNow();
    Json files = Json::array();
    for (const JournalFile& f : m_files) files.push_back({{"path", f.path}, {"sha256", f.sha256}});
    j["files"] = files;
    Json printers = Json::object();
    for (const std::string& t : m_order) {
        const JournalPrinter& p = m_printers[t];
        printers[t] = {{"stage", p.stage}, {"outcome", p.outcome}, {"attempts", p.attempts},
                       {"before", p.before}, {"after", p.after}, {"error", p.error}};
    }
    j["printers"] = printers;
    return j.dump(1) + "\n";
}

// The thread that finds no write under way writes, and goes on writing
// while changes came in meanwhile; one that finds a write under way leaves
// its change to that writer.
void RolloutJournal::Write() {
    for (;;) {
        std::unique_lock<std::mutex> writing(m_writeMutex, std::try_to_lock);
        if (!writing.owns_lock()) return;
        for (;;) {
            std::string text;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_dirty) break;
                m_dirty = false;
                text = Text();
            }
            std::string error;
            if (!AtomicFile::Replace(m_path, text, &error)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_writeError.empty()) m_writeError = error;
            }
        }
        writing.unlock();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_dirty) return;
    }
}

bool RolloutJournal::Flush(std::string* error) {
    if (!Active()) return true;
    {
        // Waits for a write under way, then writes what is left.
        std::lock_guard<std::mutex> writing(m_writeMutex);
    }
    Write();
    std::string failed = WriteError();
    if (!failed.empty()) {
        *error = failed;
        return false;
    }
    return true;
}

std::string RolloutJournal::WriteError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writeError;
}

}  // namespace qvcli

#include "rollout_report.h"

#include "exit_codes.h"
#include "text_format.h"

namespace qvcli {

namespace {

// A label value as the text format takes it.
std::string LabelValue(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string FailureCode(const UpdateOutcome& out) {
    if (out.outcome == "cancelled") return "cancelled";
    if (out.result == QVLNK_ERR_FIRMWARE && out.writerCode >= 0) return "firmware_" + std::to_string(out.writerCode);
    return ResultWord(out.result);
}

void StageCounts::Add(const UpdateOutcome& out, int attempts) {
    ++printers;
    if (attempts > 1) ++retried;
    if (out.outcome == "updated") ++updated;
    else if (out.outcome == "up_to_date") ++upToDate;
    else if (out.outcome == "skipped" || out.outcome == "downgrade_refused") ++skipped;
    else if (out.outcome == "not_started") ++notStarted;
    else {
        ++failed;
        ++failedByCode[FailureCode(out)];
    }
}

Json StageCounts::ToJson() const {
    Json byCode = Json::object();
    for (const auto& [code, n] : failedByCode) byCode[code] = n;
    return Json{{"printers", printers}, {"updated", updated},   {"up_to_date", upToDate},
                {"failed", failed},     {"skipped", skipped},   {"not_started", notStarted},
                {"retried", retried},   {"failed_by_code", byCode}};
}

Json RolloutReport::SummaryJson() const {
    Json j = total.ToJson();
    Json list = Json::array();
    for (size_t i = 0; i < stages.size(); ++i) {
        Json s = Json::object();
        s["stage"] = static_cast<int>(i + 1);
        Json counts = stages[i].ToJson();
        for (auto it = counts.begin(); it != counts.end(); ++it) s[it.key()] = it.value();
        s["started"] = stages[i].started.empty() ? Json(nullptr) : Json(stages[i].started);
        s["ended"] = stages[i].ended.empty() ? Json(nullptr) : Json(stages[i].ended);
        list.push_back(s);
    }
    j["stages"] = list;
    j["started"] = started;
    j["ended"] = ended;
    Json fileList = Json::array();
    for (const JournalFile& f : files) fileList.push_back({{"path", f.path}, {"sha256", f.sha256}});
    j["files"] = fileList;
    j["stopped"] = stopped.empty() ? Json(nullptr) : Json(stopped);
    return j;
}

std::string RolloutReport::Metrics(int exitCode) const {
    std::string out;
    auto head = [&](const char* name, const char* help) {
        out += Format("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
    };
    head("qvlnk_rollout_printers", "Printers of the last fleet update by stage and outcome.");
    for (size_t i = 0; i < stages.size(); ++i) {
        const StageCounts& s = stages[i];
        const std::pair<const char*, int> rows[] = {{"updated", s.updated}, {"up_to_date", s.upToDate},
                                                    {"failed", s.failed},   {"skipped", s.skipped},
                                                    {"not_started", s.notStarted}};
        for (const auto& [word, n] : rows)
            out += Format("qvlnk_rollout_printers{stage=\"%d\",outcome=\"%s\"} %d\n", static_cast<int>(i + 1), word, n);
    }
    head("qvlnk_rollout_failures", "Printers of the last fleet update that failed, by stage and error code.");
    for (size_t i = 0; i < stages.size(); ++i)
        for (const auto& [code, n] : stages[i].failedByCode)
            out += Format("qvlnk_rollout_failures{stage=\"%d\",code=\"%s\"} %d\n", static_cast<int>(i + 1),
                          code.c_str(), n);
    head("qvlnk_rollout_retried", "Printers of the last fleet update tried more than once, by stage.");
    for (size_t i = 0; i < stages.size(); ++i)
        out += Format("qvlnk_rollout_retried{stage=\"%d\"} %d\n", static_cast<int>(i + 1), stages[i].retried);
    head("qvlnk_rollout_start_time_seconds", "When the last fleet update started, in seconds since 1970.");
    out += Format("qvlnk_rollout_start_time_seconds %.3f\n", startEpoch);
    head("qvlnk_rollout_end_time_seconds", "When the last fleet update ended, in seconds since 1970.");
    out += Format("qvlnk_rollout_end_time_seconds %.3f\n", endEpoch);
    head("qvlnk_rollout_exit_code", "The exit code of the last fleet update (0 every printer done).");
    out += Format("qvlnk_rollout_exit_code %d\n", exitCode);
    head("qvlnk_rollout_file_info", "The files of the last fleet update, by name and SHA-256; always 1.");
    for (const JournalFile& f : files)
        out += Format("qvlnk_rollout_file_info{file=\"%s\",sha256=\"%s\"} 1\n", LabelValue(BaseName(f.path)).c_str(),
                      f.sha256.c_str());
    return out;
}

}  // namespace qvcli

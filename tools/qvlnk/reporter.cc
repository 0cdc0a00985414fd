/*
 * Carries a command's outcome to the user: text for people as it happens, or one JSON object at
 * the end. Failures are written to stderr in both modes and stored, then Finish puts them in the
 * object with the collected result. Every Fail ends in Finish, so a command can return its value
 * directly as the exit code.
 */
#include "reporter.h"

#include "exit_codes.h"
#include "hints.h"

namespace qvcli {

std::string JsonLine(const Json& value) {
    // Compact, on one line. Invalid UTF-8, say in a printer's text, becomes the replacement
    // character; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json ErrorJson(const std::string& word, int32_t result, const std::string& message, const std::string& hint) {
    Json error = Json::object();
    error["code"] = word;
    error["result"] = result;
    error["message"] = message;
    error["hint"] = hint;
    return error;
}

Reporter::Reporter(std::string command, const CommonOptions& options)
    : m_command(std::move(command)), m_options(options) {}

void Reporter::SetTarget(const std::string& target) { m_target = target; }

void Reporter::Text(const std::string& line) const {
    if (m_options.json) return;
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed for each line, so a reader behind a pipe sees it at once.
    std::fflush(stdout);
}

void Reporter::Note(const std::string& line) const {
    if (m_options.json || m_options.quiet) return;
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

int Reporter::Fail(int exitCode, const std::string& word, int32_t result, const std::string& message,
                   const std::string& hint) {
    std::string text = "qvlnk " + m_command + ": " + message;
    if (!hint.empty()) text += " (" + hint + ")";
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    // Stored before Finish, which writes the JSON.
    m_error = ErrorJson(word, result, message, hint);
    return Finish(exitCode, false);
}

int Reporter::Fail(qvlnk_result result, const std::string& message, int32_t kind) {
    // The advice can reword the message as well as add a hint, so its message is the one reported.
    const Advice advice = AdviceFor(result, kind, message);
    return Fail(ExitCodeFor(result), ResultWord(result), result, advice.message, advice.hint);
}

int Reporter::FailUsage(const std::string& message) {
    return Fail(kExitUsage, "usage", QVLNK_ERR_INVALID_ARGUMENT, message, "see qvlnk " + m_command + " --help");
}

int Reporter::Finish(int exitCode) { return Finish(exitCode, exitCode == kExitOk); }

int Reporter::Finish(int exitCode, bool ok) {
    // The object is written at most once: a later call prints nothing more and just returns its
    // own exit code.
    if (m_finished || !m_options.json) {
        m_finished = true;
        return exitCode;
    }
    m_finished = true;
    Json out = Json::object();
    out["command"] = m_command;
    if (!m_target.empty()) out["target"] = m_target;
    out["ok"] = ok;
    out["exit"] = exitCode;
    // The result's keys go to the top level beside the fixed ones. A key such as "ok" would
    // overwrite the value set above, so results must avoid those names.
    for (auto it = m_result.begin(); it != m_result.end(); ++it) out[it.key()] = it.value();
    if (!m_error.is_null()) out["error"] = m_error;
    std::fputs(JsonLine(out).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return exitCode;
}

}  // namespace qvcli

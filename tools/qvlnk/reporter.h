// Reporter: how one command tells its outcome. Text goes to stdout, errors
// to stderr as "qvlnk COMMAND: message (hint)"; with --json the result is
// one JSON object on stdout whose first fields are always "command",
// "target" (where the command has one), "ok" and "exit", and a failure adds
// "error": {"code", "result", "message", "hint"}.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "qvlnk.h"

namespace qvcli {

using Json = nlohmann::ordered_json;

// The options every command takes.
struct CommonOptions {
    bool json = false;
    bool quiet = false;
    int32_t timeoutMs = QVLNK_TIMEOUT_DEFAULT;
};

// One JSON value as one line, invalid UTF-8 from a printer replaced.
std::string JsonLine(const Json& value);
// The "error" object of a failed command's JSON result.
Json ErrorJson(const std::string& word, int32_t result, const std::string& message, const std::string& hint);

class Reporter {
public:
    Reporter(std::string command, const CommonOptions& options);

    bool Quiet() const { return m_options.quiet; }

    // The command's result object (its fields after the four fixed ones).
    Json& Result() { return m_result; }
    void SetTarget(const std::string& target);
    const std::string& Target() const { return m_target; }

    // A line of the text result on stdout (nothing in JSON mode).
    void Text(const std::string& line) const;
    // A note for people on stderr (nothing with -q or in JSON mode).
    void Note(const std::string& line) const;

    // Ends the command with a failure: the message on stderr, the error
    // object in the JSON result. Returns exitCode.
    int Fail(int exitCode, const std::string& word, int32_t result, const std::string& message,
             const std::string& hint = std::string());
    // The same for a failed library call; the exit code, word and hint
    // follow from the result and the port kind.
    int Fail(qvlnk_result result, const std::string& message, int32_t kind = QVLNK_KIND_NONE);
    // A usage fault (bad argument or target): exit 2, nothing was sent.
    int FailUsage(const std::string& message);

    // Ends the command: in JSON mode prints the result object with "ok"
    // (exitCode 0, or `ok` when given) and "exit". Returns exitCode.
    int Finish(int exitCode);
    int Finish(int exitCode, bool ok);

private:
    std::string m_command;
    CommonOptions m_options;
    std::string m_target;
    Json m_result = Json::object();
    Json m_error;
    bool m_finished = false;
};

}  // namespace qvcli

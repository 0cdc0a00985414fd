// qvlnk: the everyday command line over the handle interface (qvlnk.h).
// Usage faults are refused before anything is opened, with the bad word
// named; every command takes --json and --help; the exit codes are those
// of exit_codes.h.
#include <cstdio>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "command_set.h"
#include "exit_codes.h"
#include "interrupt_watch.h"
#include "qvlnk.h"
#include "reporter.h"

#if defined(__has_include)
#if __has_include("qvlnk_version.h")
#include "qvlnk_version.h"
#endif
#endif

namespace qvcli {

// Follows CLI11's convention for validators: an empty string accepts the word, any other text is
// the error shown.
CLI::Validator WholeNumber(int lo, int hi, const std::string& what) {
    std::string range = std::to_string(lo) + " to " + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, what, range](std::string& word) -> std::string {
            // A minus sign is skipped only when something follows it, so "-" alone is refused as
            // no number. "-5" passes this stage and meets the range test, which gives the clearer
            // message.
            size_t i = word.size() > 1 && word[0] == '-' ? 1 : 0;
            // 18 digits always fit a long long, so stoll below can't throw. A longer word is
            // refused as not a number rather than as out of range.
            bool digits = i < word.size() && word.size() - i <= 18 &&
                          word.find_first_not_of("0123456789", i) == std::string::npos;
            if (!digits) return "\"" + word + "\" is not a number of " + what + " (" + range + ")";
            long long v = std::stoll(word);
            if (v < lo || v > hi) return word + " " + what + " is out of range (" + range + ")";
            return std::string();
        },
        "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
}

void AddJsonOption(CLI::App* command, CommonOptions& options) {
    command->add_flag("--json", options.json, "print the result as JSON (fields in qvlnk(1))");
}

void AddQuietOption(CLI::App* command, CommonOptions& options) {
    command->add_flag("-q,--quiet", options.quiet, "print nothing but the result");
}

void AddTimeoutOption(CLI::App* command, CommonOptions& options) {
    command->add_option("--timeout", options.timeoutMs, "longest wait for the printer's answers, in ms")
        ->check(WholeNumber(0, QVLNK_TIMEOUT_MAX, "milliseconds"));
}

namespace {

std::string VersionText() {
#if defined(QVLNK_VERSION_STRING)
    std::string own = QVLNK_VERSION_STRING;
#else
    std::string own = qvlnk_version();
#endif
    // The library's version is asked at run time and added only when it differs from the one built
    // in, which shows a mismatched shared library. Without the macro both come from the same call
    // and are equal.
    std::string text = "qvlnk " + own;
    if (own != qvlnk_version()) text += std::string(" (library ") + qvlnk_version() + ")";
    return text;
}

// The subcommand the words name, for the messages of a usage fault:
// the first word that is one, else "qvlnk".
std::string CommandWord(const CLI::App& app, int argc, char** argv) {
    // The empty filter makes CLI11 return all registered subcommands; the parsed ones would be no
    // help, since parsing has just failed. A value that happens to equal a command name counts as
    // well if it comes first.
    for (int i = 1; i < argc; ++i)
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == argv[i]) return argv[i];
    return "qvlnk";
}

// The registered commands, in the order they were added: "ports, discover, ...".
std::string CommandList(const CLI::App& app) {
    std::string list;
    for (const CLI::App* sub : app.get_subcommands({})) list += (list.empty() ? "" : ", ") + sub->get_name();
    return list;
}

// Looks at the raw words because a failed parse may stop before the flag reaches its
// CommonOptions.
bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

}  // namespace

}  // namespace qvcli

int main(int argc, char** argv) {
    using namespace qvcli;
    InterruptWatch::Start();

    CLI::App app{"qvlnk: talk to the printers of this machine and its network, and update their firmware.\n"
                 "Targets: tcp://ADDRESS[:PORT], serial:PATH[?baud=N&parity=P&flow=F], comN, usb:N, usbprn:N,\n"
                 "lpt:PATH, ph:NAME, lrs:NAME. Every command takes --json and --help; see qvlnk(1).",
                 "qvlnk"};
    app.set_version_flag("--version", VersionText());
    app.require_subcommand(1, 1);
    app.fallthrough(false);
    CommandSet set;
    AddPortCommands(app, set);
    AddStatusCommands(app, set);
    AddSendCommand(app, set);
    AddUpdateCommand(app, set);
    AddMemoryCommands(app, set);
    AddExporterCommand(app, set);
    AddWatchCommand(app, set);
    AddInventoryCommand(app, set);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string command = CommandWord(app, argc, argv);
        std::string message = e.what();
        // A word where the command belongs: CLI11 would only say one is required.
        for (int i = 1; command == "qvlnk" && i < argc; ++i) {
            if (argv[i][0] == '-') continue;
            message = std::string("unknown command \"") + argv[i] + "\"";
            break;
        }
        if (command == "qvlnk")
            std::fprintf(stderr, "qvlnk: %s: give one of %s\n", message.c_str(), CommandList(app).c_str());
        else
            std::fprintf(stderr, "qvlnk %s: %s\n", command.c_str(), message.c_str());
        std::fprintf(stderr, "Run 'qvlnk %s--help' for the options.\n",
                     command == "qvlnk" ? "" : (command + " ").c_str());
        if (WantsJson(argc, argv)) {
            Json out = Json::object();
            out["command"] = command;
            out["ok"] = false;
            out["exit"] = static_cast<int>(kExitUsage);
            out["error"] = ErrorJson("usage", QVLNK_ERR_INVALID_ARGUMENT, message, "");
            std::puts(JsonLine(out).c_str());
        }
        return kExitUsage;
    }
    int code = set.RunChosen();
    return code < 0 ? kExitUsage : code;
}

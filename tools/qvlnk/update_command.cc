// qvlnk update TARGET FILE...          one printer
// qvlnk update --hosts FILE|- FILE...  many printers at once, in stages
// qvlnk update --plan ...              what either would do; nothing written
// Every file is loaded and checked (and its signature, with trusted keys)
// before any printer is touched; each printer's ID and main version are
// compared with the files' before anything is written.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "command_set.h"
#include "exit_codes.h"
#include "file_args.h"
#include "firmware_check.h"
#include "fleet_update.h"
#include "atomic_file.h"
#include "hosts_list.h"
#include "interrupt_watch.h"
#include "printer_session.h"
#include "progress_display.h"
#include "rollout_journal.h"
#include "rollout_policy.h"
#include "sha256.h"
#include "signature_check.h"
#include "text_format.h"
#include "update_run.h"

namespace qvcli {

namespace {

constexpr int kDefaultJobs = 8;
// A plan only asks each printer who it is (a few seconds of the printer's
// own pauses, no file loaded), so it asks many at once.
constexpr int kDefaultPlanJobs = 256;
constexpr int kMaxJobs = 256;

struct UpdateArgs {
    CommonOptions options;
    std::vector<std::string> words;   // TARGET FILE..., or FILE... with --hosts
    std::string hosts;
    int jobs = kDefaultJobs;
    bool jobsGiven = false;
    UpdateSettings settings;
    bool lowSpeed = false, noNegotiation = false, noIdCheck = false, noInfo03Check = false;
    bool plan = false;
    std::string stages, maxFailures, pause, retryDelay, state, metricsFile;
    int retries = 1;
    bool retriesGiven = false;
    bool resume = false;
    std::vector<std::string> trustedKeys;
};

// The options of a staged run, parsed; false after a usage failure.
bool ParsePolicy(UpdateArgs& a, Reporter& reporter, RolloutPolicy* policy) {
    std::string error;
    if (!a.stages.empty() && !ParseStages(a.stages, &policy->stages, &error))
        return reporter.FailUsage("--stages: " + error), false;
    if (!a.maxFailures.empty()) {
        if (!ParseShare(a.maxFailures, &policy->maxFailures, &error))
            return reporter.FailUsage("--max-failures: " + error), false;
        policy->limitFailures = true;
    }
    if (a.pause == "manual") {
        policy->manualPause = true;
    } else if (!a.pause.empty() && !ParseDuration(a.pause, &policy->pauseMs, &error)) {
        return reporter.FailUsage("--pause: " + error + ", or manual"), false;
    }
    if (!a.retryDelay.empty() && !ParseDuration(a.retryDelay, &policy->retryDelayMs, &error))
        return reporter.FailUsage("--retry-delay: " + error), false;
    policy->retries = a.retries;
    policy->force = a.settings.force;
    policy->allowDowngrade = a.settings.allowDowngrade;
    return true;
}

// How to go on after a stop: the same command with --resume.
std::string ResumeCommand(const UpdateArgs& a) {
    std::string c = "qvlnk update --hosts " + a.hosts + " --resume --state " + a.state;
    if (!a.stages.empty()) c += " --stages " + a.stages;
    if (!a.maxFailures.empty()) c += " --max-failures " + a.maxFailures;
    if (!a.pause.empty()) c += " --pause " + a.pause;
    for (const std::string& f : a.words) c += " " + f;
    if (a.state.empty()) c = "run it again with --state FILE to resume later; the printers done are up to date and skipped";
    return c;
}

// Every file's signature by one of the trusted keys (the options' and the
// configuration file's); true when no key is set. False after the failure
// is reported.
bool CheckSignatures(const UpdateArgs& a, Reporter& reporter, const std::vector<std::string>& files) {
    std::vector<std::string> keys = a.trustedKeys;
    std::string source, error;
    if (!ConfiguredTrustedKeys(&keys, &source, &error)) return reporter.FailUsage(error), false;
    if (keys.empty()) return true;
    if (!SignatureCheck::Available())
        return reporter.FailUsage(std::string(a.trustedKeys.empty() ? "trusted-key in " + source : "--trusted-key") +
                                  " is not available in this build: it has no signature library, and files are "
                                  "never taken unchecked"),
               false;
    SignatureCheck check;
    for (const std::string& k : keys)
        if (!check.AddKey(k, &error)) return reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, error), false;
    for (const std::string& f : files)
        if (!check.Verify(f, &error))
            return reporter.Fail(kExitFile, "signature", QVLNK_ERR_FILE,
                                 "refused: " + error + "; no printer was touched"),
                   false;
    return true;
}

int RunSinglePlan(UpdateArgs& a, Reporter& reporter, const FirmwareCheck& check) {
    const std::string& target = a.words[0];
    UpdateRun run(target, check, a.settings);
    InterruptWatch::SetAction([&run] { run.Cancel(); });
    UpdateOutcome out = run.Plan();
    InterruptWatch::SetAction(nullptr);
    Json& j = reporter.Result();
    j["plan"] = out.outcome;
    j["before"] = out.before.empty() ? Json(nullptr) : Json(out.before);
    j["after"] = out.after.empty() ? Json(nullptr) : Json(out.after);
    j["printer_id"] = out.printerId < 0 ? Json(nullptr) : Json(out.printerId);
    bool made = out.outcome != "unreachable" && out.outcome != "cancelled" && out.outcome != "not_started";
    j["reason"] = out.outcome == "would_update" || out.outcome == "up_to_date" ? std::string() : out.reason;
    j["files"] = check.ToJson();
    if (!made) return reporter.Fail(out.exitCode, ResultWord(out.result), out.result, out.reason, out.hint);
    std::string line = target + ": " + out.outcome;
    if (out.outcome == "would_update") line += ": " + (out.before.empty() ? "?" : out.before) + " -> " + (out.after.empty() ? "?" : out.after);
    else if (out.outcome == "up_to_date") line += ": " + out.before;
    else {
        std::string reason = out.reason;
        for (const std::string& head : {target + ": ", std::string("downgrade refused: ")})
            if (reason.rfind(head, 0) == 0) reason.erase(0, head.size());
        line += ": " + reason;
    }
    reporter.Text(line);
    return reporter.Finish(kExitOk);
}

int RunSingle(UpdateArgs& a, Reporter& reporter, const FirmwareCheck& check) {
    const std::string& target = a.words[0];
    UpdateRun run(target, check, a.settings);
    InterruptWatch::SetAction([&run] { run.Cancel(); });
    ProgressDisplay progress(ProgressDisplay::ModeFor(a.options.quiet || a.options.json));
    UpdateRun::ProgressFn onProgress = [&progress](const qvlnk_progress& p) { progress.OnProgress(p); };
    UpdateRun::MessageFn onMessage;
    if (a.settings.verbose) onMessage = [&progress](const std::string& text) { progress.Line(text); };
    UpdateOutcome out = run.Run(onProgress, onMessage);
    progress.Clear();
    InterruptWatch::SetAction(nullptr);

    out.AddJson(reporter.Result());
    reporter.Result()["files"] = check.ToJson();
    if (out.outcome == "downgrade_refused")
        return reporter.Fail(kExitFile, "downgrade_refused", QVLNK_ERR_FILE, out.reason);
    if (out.Failed()) {
        return reporter.Fail(out.exitCode, ResultWord(out.result), out.result, out.reason, out.hint);
    }
    if (!out.warning.empty() && !a.options.quiet && !a.options.json)
        std::fprintf(stderr, "qvlnk update: %s: warning: %s\n", target.c_str(), out.warning.c_str());
    std::string warned = out.warning.empty() || !a.options.quiet ? std::string() : " (" + out.warning + ")";
    if (out.outcome == "up_to_date") {
        reporter.Text(target + ": already up to date, nothing written");
    } else {
        std::string counts;
        if (out.filesWritten >= 0)
            counts = Format(" (%d file%s written, %d skipped)", static_cast<int>(out.filesWritten),
                            out.filesWritten == 1 ? "" : "s", static_cast<int>(out.filesSkipped < 0 ? 0 : out.filesSkipped));
        reporter.Text(target + ": updated" + counts + " in " + FormatDuration(out.seconds) + warned);
    }
    return reporter.Finish(kExitOk);
}

int RunUpdate(UpdateArgs& a) {
    Reporter reporter("update", a.options);
    bool fleet = !a.hosts.empty();
    std::vector<std::string> files = a.words;
    auto fleetOnly = [&](bool given, const char* option) {
        if (given && (!fleet || a.plan))
            return reporter.FailUsage(std::string(option) + (a.plan ? " goes with a run, not --plan (a plan writes nothing)"
                                                                    : " goes with --hosts: it shapes a fleet's run")),
                   true;
        return false;
    };
    if (fleetOnly(!a.stages.empty(), "--stages") || fleetOnly(!a.maxFailures.empty(), "--max-failures") ||
        fleetOnly(!a.pause.empty(), "--pause") || fleetOnly(!a.state.empty(), "--state") ||
        fleetOnly(a.resume, "--resume") || fleetOnly(!a.metricsFile.empty(), "--metrics-file") ||
        fleetOnly(a.retriesGiven, "--retries") || fleetOnly(!a.retryDelay.empty(), "--retry-delay"))
        return kExitUsage;
    if (a.resume && a.state.empty()) return reporter.FailUsage("--resume needs the --state FILE of the run to continue");
    if (!fleet) {
        if (a.jobsGiven) return reporter.FailUsage("--jobs goes with --hosts: one printer is updated at a time");
        if (a.words.size() < 2) return reporter.FailUsage("give the TARGET and at least one FILE");
        reporter.SetTarget(a.words[0]);
        if (!PrinterSession::CheckTarget(reporter, a.words[0])) return kExitUsage;
        files.erase(files.begin());
    } else if (files.empty()) {
        return reporter.FailUsage("give at least one FILE after --hosts " + a.hosts);
    }
    RolloutPolicy policy;
    if (!ParsePolicy(a, reporter, &policy)) return kExitUsage;
    HostsList hosts;
    if (fleet && !hosts.Read(a.hosts)) return reporter.FailUsage(hosts.Error());

    a.settings.files = files;
    a.settings.timeoutMs = a.options.timeoutMs;
    a.settings.highSpeed = !a.lowSpeed;
    a.settings.negotiation = !a.noNegotiation;
    a.settings.checkPrinterId = !a.noIdCheck;
    a.settings.checkInfo03 = !a.noInfo03Check;

    // The system's reason for a file that cannot be read at all (a folder,
    // no permission), before the loader's view of its contents.
    // What a refusal reports; a run sets its own, a plan has its class instead.
    if (!a.plan) reporter.Result()["outcome"] = "failed";
    for (const std::string& f : files)
        if (!CheckInputFile(reporter, f)) return kExitFile;
    if (!CheckSignatures(a, reporter, files)) return kExitFile;
    FirmwareCheck check;
    // Ctrl-C while the files load: the check runs to its end, which removes
    // the folder a package was expanded into, and then the command ends.
    std::atomic<bool> interrupted{false};
    InterruptWatch::SetAction([&interrupted] { interrupted = true; });
    bool loaded = check.Run(files);
    InterruptWatch::SetAction(nullptr);
    if (interrupted) {
        if (!a.plan) reporter.Result()["outcome"] = "not_started";
        return reporter.Fail(kExitInterrupted, "cancelled", QVLNK_ERR_CANCELLED,
                             "cancelled while the files were checked; no printer was touched");
    }
    if (!loaded) return reporter.Fail(kExitFile, ResultWord(check.Result()), check.Result(), check.Reason());
    if (!fleet) return a.plan ? RunSinglePlan(a, reporter, check) : RunSingle(a, reporter, check);

    a.settings.skipCurrent = true;
    if (a.plan && !a.jobsGiven) a.jobs = kDefaultPlanJobs;
    FleetSetup setup;
    setup.policy = policy;
    setup.plan = a.plan;
    setup.metricsFile = a.metricsFile;
    setup.resumeCommand = ResumeCommand(a);
    std::string error;
    for (const std::string& f : files) {
        JournalFile jf;
        jf.path = f;
        if (!Sha256::OfFile(f, &jf.sha256, &error)) return reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, error);
        setup.files.push_back(jf);
    }
    if (!a.metricsFile.empty() && !AtomicFile::CanReplace(a.metricsFile, &error))
        return reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, "--metrics-file " + error);
    RolloutJournal journal;
    if (!a.state.empty()) {
        bool ok = a.resume ? journal.Resume(a.state, setup.files, &error) : journal.Create(a.state, setup.files, &error);
        if (!ok) return reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, "--state " + error);
        setup.journal = &journal;
    }
    FleetUpdate update(hosts.Entries(), check, a.settings, a.jobs, a.options, setup);
    InterruptWatch::SetAction([&update] { update.Cancel(); });
    int code = update.Run();
    InterruptWatch::SetAction(nullptr);
    return code;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, CommandSet& set) {
    auto a = std::make_shared<UpdateArgs>();
    CLI::App* command = app.add_subcommand(
        "update", "update the printer's firmware: qvlnk update TARGET FILE..., or many printers at once:\n"
                  "qvlnk update --hosts FILE|- [--jobs N] [--stages LIST] [--max-failures N|P%] FILE...;\n"
                  "--plan says what either would do");
    // Not required here: RunUpdate says what is missing, which depends on --hosts.
    command->add_option("TARGET FILE", a->words, "the printer, then the firmware files (with --hosts: only the files)");
    command->add_option("--hosts", a->hosts, "update every printer listed in this file (- for standard input)")
        ->type_name("FILE|-");
    command->add_option("--jobs", a->jobs, "with --hosts: printers updated at once (default 8; a plan asks 256)")
        ->check(WholeNumber(1, kMaxJobs, "printers"))
        ->each([a](const std::string&) { a->jobsGiven = true; });
    command->add_flag("--all", a->settings.writeAll, "write every file, even those the printer already has");
    command->add_flag("--low-speed", a->lowSpeed, "write record by record, not in high-speed blocks");
    command->add_flag("--no-negotiation", a->noNegotiation, "keep the serial line's speed while writing");
    command->add_flag("--no-id-check", a->noIdCheck, "do not check that the files are for this printer");
    command->add_flag("--no-info03-check", a->noInfo03Check, "do not check the files' printer-information conditions");
    command->add_flag("-v,--verbose", a->settings.verbose, "show the writer's messages");
    command->add_flag("--plan", a->plan, "say what the update would do to each printer, writing nothing");
    command->add_flag("--force", a->settings.force, "write even a printer that already runs the files' version");
    command->add_flag("--allow-downgrade", a->settings.allowDowngrade, "write files older than what the printer runs");
    command->add_option("--trusted-key", a->trustedKeys,
                        "require every file to carry a minisign signature (FILE.minisig) by this public key")
        ->type_name("FILE")
        ->allow_extra_args(false);
    command->add_option("--stages", a->stages, "with --hosts: the stages' sizes, counts or percentages (1,5%,25%,100%)")
        ->type_name("LIST");
    command->add_option("--max-failures", a->maxFailures,
                        "with --hosts: stop starting printers when more than this many fail (N or P%)")
        ->type_name("N|P%");
    command->add_option("--pause", a->pause, "with --hosts: the pause between stages (30s, 5m), or manual")
        ->type_name("DURATION|manual");
    command->add_option("--retries", a->retries, "with --hosts: further attempts of a printer that did not answer (default 1)")
        ->check(WholeNumber(0, 10, "retries"))
        ->each([a](const std::string&) { a->retriesGiven = true; });
    command->add_option("--retry-delay", a->retryDelay, "with --hosts: the wait before a retry (default 0s)")
        ->type_name("DURATION");
    command->add_option("--state", a->state, "with --hosts: keep the run's state in this file as it goes")
        ->type_name("FILE");
    command->add_flag("--resume", a->resume, "with --state: continue the run that file holds");
    command->add_option("--metrics-file", a->metricsFile,
                        "with --hosts: write the run's counts in the Prometheus text format")
        ->type_name("FILE");
    AddJsonOption(command, a->options);
    AddQuietOption(command, a->options);
    AddTimeoutOption(command, a->options);
    set.Add(command, [a] { return RunUpdate(*a); });
}

}  // namespace qvcli

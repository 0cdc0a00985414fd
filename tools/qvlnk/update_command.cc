// qvlnk update TARGET FILE...          one printer
// qvlnk update --hosts FILE|- FILE...  many printers at once
// Every file is loaded and checked before any printer is touched; each
// printer's ID is compared with the files' before anything is written.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "command_set.h"
#include "exit_codes.h"
#include "file_args.h"
#include "firmware_check.h"
#include "fleet_update.h"
#include "hosts_list.h"
#include "interrupt_watch.h"
#include "printer_session.h"
#include "progress_display.h"
#include "text_format.h"
#include "update_run.h"

namespace qvcli {

namespace {

constexpr int kDefaultJobs = 8;
constexpr int kMaxJobs = 256;

// Filled by the parser, then completed by RunUpdate, which copies the common options and the
// switches into settings before a run starts.
struct UpdateArgs {
    CommonOptions options;
    std::vector<std::string> words;   // TARGET FILE..., or FILE... with --hosts
    std::string hosts;
    int jobs = kDefaultJobs;
    // Tells a given --jobs 8 from the default of 8, which the number alone cannot, so that --jobs
    // without --hosts can be refused.
    bool jobsGiven = false;
    UpdateSettings settings;
    // The command line switches things off while UpdateSettings says what is on, so RunUpdate
    // inverts these four.
    bool lowSpeed = false, noNegotiation = false, noIdCheck = false, noInfo03Check = false;
};

// Expects words[0] to be a checked target, and check to have loaded the files. The update happens
// on this thread; an interrupt reaches it through run.Cancel.
int RunSingle(UpdateArgs& a, Reporter& reporter, const FirmwareCheck& check) {
    const std::string& target = a.words[0];
    UpdateRun run(target, check, a.settings);
    InterruptWatch::SetAction([&run] { run.Cancel(); });
    // JSON output turns the progress display off just as quiet does.
    ProgressDisplay progress(ProgressDisplay::ModeFor(a.options.quiet || a.options.json));
    UpdateRun::ProgressFn onProgress = [&progress](const qvlnk_progress& p) { progress.OnProgress(p); };
    // Left empty unless verbose is set; UpdateRun tests for that and then drops the writer's
    // messages. When they are shown, they go through the progress display, which also draws the
    // bar.
    UpdateRun::MessageFn onMessage;
    if (a.settings.verbose) onMessage = [&progress](const std::string& text) { progress.Line(text); };
    UpdateOutcome out = run.Run(onProgress, onMessage);
    progress.Clear();
    // The action refers to run, so it has to go before run is destroyed at the end of this
    // function.
    InterruptWatch::SetAction(nullptr);

    // Replaces the "failed" outcome that RunUpdate stored beforehand. This and the file list are
    // added before the failure test, so a failed run reports them too.
    out.AddJson(reporter.Result());
    reporter.Result()["files"] = check.ToJson();
    if (out.Failed()) {
        return reporter.Fail(out.exitCode, ResultWord(out.result), out.result, out.reason, out.hint);
    }
    if (!out.warning.empty() && !a.options.quiet && !a.options.json)
        std::fprintf(stderr, "qvlnk update: %s: warning: %s\n", target.c_str(), out.warning.c_str());
    // A warning has one place in each mode: standard error normally, the end of the result line
    // with quiet, and the warning field with JSON, where it may also stand on that line if quiet
    // is given too.
    std::string warned = out.warning.empty() || !a.options.quiet ? std::string() : " (" + out.warning + ")";
    if (out.outcome == "up_to_date") {
        reporter.Text(target + ": already up to date, nothing written");
    } else {
        std::string counts;
        // A negative count means the writer did not say, so the brackets are left out. One file
        // written and two skipped gives " (1 file written, 2 skipped)"; an unknown number of
        // skipped files is shown as 0.
        if (out.filesWritten >= 0)
            counts = Format(" (%d file%s written, %d skipped)", static_cast<int>(out.filesWritten),
                            out.filesWritten == 1 ? "" : "s", static_cast<int>(out.filesSkipped < 0 ? 0 : out.filesSkipped));
        reporter.Text(target + ": updated" + counts + " in " + FormatDuration(out.seconds) + warned);
    }
    return reporter.Finish(kExitOk);
}

// Goes from cheap checks to costly ones: usage, target or hosts list, readable files, then the
// loading of the firmware. An error found early therefore ends the command before any printer is
// opened for updating.
int RunUpdate(UpdateArgs& a) {
    Reporter reporter("update", a.options);
    bool fleet = !a.hosts.empty();
    std::vector<std::string> files = a.words;
    if (!fleet) {
        if (a.jobsGiven) return reporter.FailUsage("--jobs goes with --hosts: one printer is updated at a time");
        if (a.words.size() < 2) return reporter.FailUsage("give the TARGET and at least one FILE");
        reporter.SetTarget(a.words[0]);
        if (!PrinterSession::CheckTarget(reporter, a.words[0])) return kExitUsage;
        // Without --hosts the first word is the printer, so it is taken off the copy; a.words
        // keeps it for RunSingle.
        files.erase(files.begin());
    } else if (files.empty()) {
        return reporter.FailUsage("give at least one FILE after --hosts " + a.hosts);
    }
    HostsList hosts;
    // The hosts list is read before the firmware, so a mistake in it shows without waiting for the
    // files to load.
    if (fleet && !hosts.Read(a.hosts)) return reporter.FailUsage(hosts.Error());

    // UpdateRun keeps a reference to these settings, so they must be complete here and stay
    // unchanged while a run is going on.
    a.settings.files = files;
    a.settings.timeoutMs = a.options.timeoutMs;
    a.settings.highSpeed = !a.lowSpeed;
    a.settings.negotiation = !a.noNegotiation;
    a.settings.checkPrinterId = !a.noIdCheck;
    a.settings.checkInfo03 = !a.noInfo03Check;

    // The system's reason for a file that cannot be read at all (a folder,
    // no permission), before the loader's view of its contents.
    reporter.Result()["outcome"] = "failed";   // what a refusal reports; a run sets its own
    for (const std::string& f : files)
        if (!CheckInputFile(reporter, f)) return kExitFile;
    FirmwareCheck check;
    // Ctrl-C while the files load: the check runs to its end, which removes
    // the folder a package was expanded into, and then the command ends.
    std::atomic<bool> interrupted{false};
    InterruptWatch::SetAction([&interrupted] { interrupted = true; });
    bool loaded = check.Run(files);
    InterruptWatch::SetAction(nullptr);
    // Tested before loaded, so an interrupt is reported as cancelled even if the files also turned
    // out to be bad.
    if (interrupted) {
        reporter.Result()["outcome"] = "not_started";
        return reporter.Fail(kExitInterrupted, "cancelled", QVLNK_ERR_CANCELLED,
                             "cancelled while the files were checked; no printer was touched");
    }
    if (!loaded) return reporter.Fail(kExitFile, ResultWord(check.Result()), check.Result(), check.Reason());
    if (!fleet) return RunSingle(a, reporter, check);

    // One FirmwareCheck serves all the printers, so the files are loaded once however long the
    // list is. The exit code comes from the fleet's own Run, and the reporter made above is not
    // finished on this path.
    FleetUpdate update(hosts.Targets(), check, a.settings, a.jobs, a.options);
    InterruptWatch::SetAction([&update] { update.Cancel(); });
    int code = update.Run();
    InterruptWatch::SetAction(nullptr);
    return code;
}

}  // namespace

// Options that map straight to a setting, such as --all and --verbose, write into settings
// directly; the negative ones are kept apart until RunUpdate.
void AddUpdateCommand(CLI::App& app, CommandSet& set) {
    auto a = std::make_shared<UpdateArgs>();
    CLI::App* command = app.add_subcommand(
        "update", "update the printer's firmware: qvlnk update TARGET FILE..., or many printers at once:\n"
                  "qvlnk update --hosts FILE|- [--jobs N] FILE...");
    // Not required here: RunUpdate says what is missing, which depends on --hosts.
    command->add_option("TARGET FILE", a->words, "the printer, then the firmware files (with --hosts: only the files)");
    command->add_option("--hosts", a->hosts, "update every printer listed in this file (- for standard input)")
        ->type_name("FILE|-");
    // Numbers outside 1 to 256 are refused by the parser. The callback runs just when the option
    // is given, which is how jobsGiven gets set.
    command->add_option("--jobs", a->jobs, "with --hosts: printers updated at once (default 8)")
        ->check(WholeNumber(1, kMaxJobs, "printers"))
        ->each([a](const std::string&) { a->jobsGiven = true; });
    command->add_flag("--all", a->settings.writeAll, "write every file, even those the printer already has");
    command->add_flag("--low-speed", a->lowSpeed, "write record by record, not in high-speed blocks");
    command->add_flag("--no-negotiation", a->noNegotiation, "keep the serial line's speed while writing");
    command->add_flag("--no-id-check", a->noIdCheck, "do not check that the files are for this printer");
    command->add_flag("--no-info03-check", a->noInfo03Check, "do not check the files' printer-information conditions");
    command->add_flag("-v,--verbose", a->settings.verbose, "show the writer's messages");
    AddJsonOption(command, a->options);
    AddQuietOption(command, a->options);
    AddTimeoutOption(command, a->options);
    // The callback of --jobs and this action both hold the shared pointer, so the arguments are
    // still there when the command runs.
    set.Add(command, [a] { return RunUpdate(*a); });
}

}  // namespace qvcli

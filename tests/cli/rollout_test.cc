// qvlnk update --plan and staged fleet runs against simulated network
// printers: the plan's classes with nothing written; stages with a failure
// limit, the state file and --resume; a kill -9 mid-stage; the idempotent
// second run; retries of transient failures only; signatures; SIGHUP.
#include <sys/wait.h>

#include <map>
#include <set>

#include "cli/cli_fixture.h"
#include "../../tools/mkfirmware/firmware_maker.h"

namespace {

using namespace qvcli_test;

// The printers of a fleet, by what they are before the update.
enum class Kind { kOutdated, kCurrent, kOtherId, kNewer, kSilent, kRefusesMemoryMode };

// Each kind differs from the old printer in one trait. The update set brings version 3.10, so a
// main version of 3.10 is current and 3.20 is newer. kOutdated and kSilent match none of the
// conditions and keep the old profile as it is; MakeFleet makes a printer silent later, by a
// network fault.
qvsim::PrinterProfile ProfileFor(Kind kind) {
    qvsim::PrinterProfile p = qvupdate::OldPrinter();
    if (kind == Kind::kCurrent) p.mainVersion = "3.10 ESC/POS";
    if (kind == Kind::kNewer) p.mainVersion = "3.20 ESC/POS";
    // The printer ID and the one used in memory mode change together, so the simulated printer
    // stays consistent: 0x3A in both, against the 0x20 the firmware files are made for.
    if (kind == Kind::kOtherId) p.printerId = p.memoryPrinterId = 0x3A;
    if (kind == Kind::kRefusesMemoryMode) p.extra["mode_in_status"] = "0x00";
    return p;
}

// The file's SHA-256 as coreutils computes it.
std::string Sha256Sum(const std::string& path) {
    // The unique_ptr closes the pipe with pclose on each way out. sha256sum prints 64 hex digits
    // before the file name, so exactly 64 bytes are read; the 65th byte of the zeroed buffer ends
    // the string. A shorter read means the command failed and gives an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(("sha256sum " + path).c_str(), "r"), &::pclose);
    char buf[65] = {0};
    if (!p || std::fread(buf, 1, 64, p.get()) != 64) return "";
    return buf;
}

// MakeFleet has to run first in a test: it starts the simulators and fills printers, targets and
// hosts. Index i means the same printer in kinds, printers and targets, and the tests rely on that
// when they compare a report line with a simulator's counters.
class CliRollout : public CliFirmwareFiles {
protected:
    // Printers on 127.90.<slot>.(150 + i), in the hosts file in this order.
    void MakeFleet(const std::vector<Kind>& kinds) {
        std::string list;
        // The last number of the address is 150 + i, so a fleet of ten takes 150 to 159. The label
        // repeats every three printers: numbers 0 and 3 both get site=s0, which the plan test
        // looks for in the report.
        for (size_t i = 0; i < kinds.size(); ++i) {
            std::string address = CliAddress(150 + static_cast<int>(i));
            printers.push_back(std::make_unique<qvupdate::NetUpdatePrinter>(address, ProfileFor(kinds[i])));
            if (kinds[i] == Kind::kSilent) printers.back()->status.SetFault(qvsim::NetFault::Silent);
            targets.push_back(Tcp(address));
            list += targets.back() + " site=s" + std::to_string(i % 3) + "\n";
        }
        // Written only after the loop, when each simulator has been constructed, so a run that
        // reads this file finds the whole fleet there.
        hosts = dir.Write("hosts.txt", list);
    }
    // The count comes from the simulator, not from the tool's report, so it is independent proof
    // of whether a printer was asked to enter memory mode. It adds up over all runs of a test; to
    // judge a later run, take the count before it and compare.
    size_t ModeIns(size_t i) { return printers[i]->model.CommandCount("mode-in"); }
    // The JSON lines by target, and the summary line.
    std::map<std::string, json> ByTarget(const CliResult& r, json* summary) {
        // The summary receives its whole line, not just the inner object: counts are read as
        // summary["summary"], while "exit", "plan" and "resume" sit beside it. Two lines for one
        // target would leave only the last, and a line without a target lands under the empty key,
        // so callers check the size of the map before they trust its entries.
        std::map<std::string, json> by;
        for (const json& j : JsonLines(r.out)) {
            if (j.contains("summary")) *summary = j;
            else by[j.value("target", "")] = j;
        }
        return by;
    }
    json ReadJson(const std::string& path) {
        // With exceptions switched off, a parse error returns a discarded value. The check can
        // then fail with the file's text in the message, where an exception would hide what was in
        // it.
        json j = json::parse(ReadFile(path), nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << ReadFile(path);
        return j;
    }

    // Held by pointer, so that growing the vector moves pointers only and each running simulator
    // stays at its place in memory. They live until the fixture goes, across all the runs of one
    // test.
    std::vector<std::unique_ptr<qvupdate::NetUpdatePrinter>> printers;
    std::vector<std::string> targets;
    std::string hosts;
};

TEST_F(CliRollout, APlanClassifiesEveryPrinterAndWritesNothing) {
    // The order matters: the rows of expected below are matched to these kinds by index, and later
    // runs pick targets[1], targets[3] and targets[4] for being outdated, newer and silent.
    const std::vector<Kind> kinds = {Kind::kCurrent, Kind::kOutdated, Kind::kOtherId, Kind::kNewer, Kind::kSilent,
                                     Kind::kOutdated};
    MakeFleet(kinds);
    CliResult r = RunQvlnk({"update", "--hosts", hosts, "--plan", "--json", "--timeout", "500", boot, main});
    // The silent printer's plan could not be made.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    json summary;
    auto by = ByTarget(r, &summary);
    struct Expect {
        const char* plan;
        const char* before;
        const char* after;
    };
    // A null before marks the printer that gave no answer, and the loop then takes its other
    // branch. For the rest, after differs from before just where the plan would write: a refused
    // or incompatible printer keeps its version.
    const Expect expected[] = {{"up_to_date", "3.10 ESC/POS", "3.10 ESC/POS"},
                               {"would_update", "3.00 ESC/POS", "3.10 ESC/POS"},
                               {"incompatible", "3.00 ESC/POS", "3.00 ESC/POS"},
                               {"downgrade_refused", "3.20 ESC/POS", "3.20 ESC/POS"},
                               {"unreachable", nullptr, nullptr},
                               {"would_update", "3.00 ESC/POS", "3.10 ESC/POS"}};
    // Has to stop the test on a mismatch: by[...] would insert a null entry for a target without a
    // line, and value() on a null throws.
    ASSERT_EQ(by.size(), kinds.size()) << r.out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        const json& j = by[targets[i]];
        EXPECT_EQ(j.value("plan", ""), expected[i].plan);
        if (expected[i].before) {
            EXPECT_EQ(j.value("before", ""), expected[i].before);
            EXPECT_EQ(j.value("after", ""), expected[i].after);
            // The default passed to value() is the opposite of what is expected, here and in the
            // other branch, so a line that lacks "ok" fails the check instead of passing by its
            // default.
            EXPECT_EQ(j.value("ok", false), true);
        } else {
            // The key has to be present with an explicit null, since j is const and operator[] on
            // a const object cannot add a missing key.
            EXPECT_TRUE(j["before"].is_null());
            EXPECT_EQ(j.value("ok", true), false);
            EXPECT_EQ(j["error"].value("code", ""), "timeout");
            EXPECT_TRUE(Contains(j.value("reason", ""), "no answer")) << j.dump();
        }
        EXPECT_EQ(j["labels"].value("site", ""), "s" + std::to_string(i % 3));
        // Two separate proofs that the plan only read: no mode-in command arrived, and the
        // simulator's flash has no written range.
        EXPECT_EQ(ModeIns(i), 0u);
        EXPECT_TRUE(qvsim::FlashWrittenRanges(printers[i]->model).empty());
    }
    EXPECT_TRUE(Contains(by[targets[2]].value("reason", ""), "is for printer ID 20, the printer is 3A"));
    EXPECT_TRUE(Contains(by[targets[3]].value("reason", ""), "--allow-downgrade"));
    EXPECT_EQ(summary.value("plan", false), true);
    EXPECT_EQ(summary["summary"].value("printers", 0), 6);
    EXPECT_EQ(summary["summary"].value("would_update", 0), 2);
    EXPECT_EQ(summary["summary"].value("unreachable", 0), 1);

    // --allow-downgrade and --force change the classes; the text table.
    std::string reachable = dir.Write("reachable.txt", targets[0] + "\n" + targets[3] + "\n");
    // Only the current and the newer printer are listed. --force turns the first from up to date
    // into would update, --allow-downgrade does so for the second, hence 2 would update. With no
    // unreachable printer in the list the exit code is 0, not 1 as above.
    CliResult text = RunQvlnk({"update", "--hosts", reachable, "--plan", "--allow-downgrade", "--force", boot, main});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out, "TARGET")) << text.out;
    EXPECT_TRUE(Contains(text.out, "2 printers: 2 would update, 0 up to date, 0 incompatible, 0 downgrade refused, 0 unreachable\n"))
        << text.out;

    // One printer: one object, for check modes.
    json one = OneJson(RunQvlnk({"update", "--plan", "--json", targets[1], boot, main}));
    EXPECT_EQ(one.value("ok", false), true);
    EXPECT_EQ(one.value("plan", ""), "would_update");
    EXPECT_EQ(one.value("before", ""), "3.00 ESC/POS");
    EXPECT_EQ(one.value("after", ""), "3.10 ESC/POS");
    EXPECT_EQ(one.value("printer_id", 0), 0x20);
    EXPECT_FALSE(one.contains("outcome")) << one.dump();   // a plan did nothing: no run's outcome
    // A plan for one printer passes on the cause as its own exit code, 4 for no answer, where the
    // plan of the whole fleet ended with 1 for the same silent printer.
    CliResult silent = RunQvlnk({"update", "--plan", "--timeout", "300", targets[4], boot, main});
    EXPECT_EQ(silent.exitCode, 4) << silent.err;
    // Checked again at the end because the counters add up: a zero here covers all the plans
    // above, those with --force and --allow-downgrade too.
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(ModeIns(i), 0u);
}

// Stages 1, 3 and the rest; the two printers of stage 2 that fail are one
// more than --max-failures 1 allows: stage 3 never starts.
TEST_F(CliRollout, AFailureLimitStopsTheRunAndResumeDoesTheRest) {
    std::vector<Kind> kinds(10, Kind::kOutdated);
    kinds[2] = kinds[3] = Kind::kRefusesMemoryMode;
    MakeFleet(kinds);
    std::string state = dir.Path("state.json"), metrics = dir.Path("rollout.prom");
    CliResult r = RunQvlnk({"update", "--hosts", hosts, "--stages", "1,3,100%", "--max-failures", "1", "--jobs", "4",
                            "--state", state, "--metrics-file", metrics, "--json", boot, main});
    EXPECT_EQ(r.exitCode, 9) << r.err;
    json summary;
    auto by = ByTarget(r, &summary);
    ASSERT_EQ(by.size(), kinds.size()) << r.out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        const json& j = by[targets[i]];
        // The order of the conditions gives stage 3 precedence. Traced: printer 0 is updated in
        // stage 1; of 1, 2 and 3 in stage 2 the first is updated and the others fail; 4 to 9 are
        // not started, yet their lines still name stage 3.
        const char* outcome = i >= 4 ? "not_started" : (i == 2 || i == 3) ? "failed" : "updated";
        EXPECT_EQ(j.value("outcome", ""), outcome);
        EXPECT_EQ(j.value("stage", 0), i == 0 ? 1 : i < 4 ? 2 : 3);
        // The two failing printers count as well: they received the mode-in and refused it, so
        // their counter is above zero although nothing was written. Only printers 4 to 9 must show
        // no command at all.
        EXPECT_EQ(ModeIns(i) > 0, i < 4);
    }
    // A refused mode-in is no transient failure: tried once.
    EXPECT_EQ(by[targets[2]]["attempts"].size(), 1u);
    // A reference into summary, good only until the next ByTarget call assigns summary anew. Keep
    // the uses of s above the resumed run.
    const json& s = summary["summary"];
    EXPECT_EQ(summary.value("exit", 0), 9);
    EXPECT_EQ(s.value("stopped", ""), "max_failures");
    EXPECT_EQ(s.value("updated", 0), 2);
    EXPECT_EQ(s.value("failed", 0), 2);
    EXPECT_EQ(s.value("not_started", 0), 6);
    ASSERT_EQ(s["stages"].size(), 3u);
    EXPECT_EQ(s["stages"][1].value("failed", 0), 2);
    // rfind with position 0 tests for a prefix. Only the first key is looked at, and only its
    // beginning, so the exact error code may change without breaking this test.
    EXPECT_EQ(s["stages"][1]["failed_by_code"].begin().key().rfind("firmware_", 0), 0u) << s.dump();
    EXPECT_TRUE(s["stages"][2]["started"].is_null());
    // The expected digest comes from a separate program, so an error in the tool's own hashing
    // cannot hide. The files are listed in command line order, boot first and main second.
    EXPECT_EQ(s["files"][0].value("sha256", ""), Sha256Sum(boot));
    EXPECT_EQ(s["files"][1].value("sha256", ""), Sha256Sum(main));
    EXPECT_TRUE(Contains(summary.value("resume", ""), "--resume --state " + state));

    // The state file names each printer's outcome and the files' digests.
    json journal = ReadJson(state);
    EXPECT_EQ(journal.value("status", ""), "max_failures");
    EXPECT_EQ(journal["files"][1]["sha256"], s["files"][1]["sha256"]);
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(journal["printers"][targets[i]].value("outcome", ""), by[targets[i]].value("outcome", "")) << targets[i];

    // The metrics as Prometheus takes them.
    std::string prom = ReadFile(metrics);
    EXPECT_TRUE(Contains(prom, "qvlnk_rollout_printers{stage=\"3\",outcome=\"not_started\"} 6\n")) << prom;
    EXPECT_TRUE(Contains(prom, "qvlnk_rollout_exit_code 9\n")) << prom;
    // std::system gives 0 only if promtool ran and accepted the text. It therefore has to be on
    // the PATH; without it this check fails too.
    EXPECT_EQ(std::system(("promtool check metrics < " + metrics + " > /dev/null 2>&1").c_str()), 0) << prom;

    // --resume: exactly the printers not done; the updated ones are not touched.
    std::vector<size_t> before;
    for (size_t i = 0; i < kinds.size(); ++i) before.push_back(ModeIns(i));
    // The two refusing printers are not repaired and fail again. With the limit raised from 1 to 5
    // the run goes to its end all the same, and it exits with 1 for failed printers instead of 9
    // for a stop at the limit.
    CliResult again = RunQvlnk({"update", "--hosts", hosts, "--stages", "1,3,100%", "--max-failures", "5", "--jobs",
                                "4", "--resume", "--state", state, "--json", boot, main});
    EXPECT_EQ(again.exitCode, 1) << again.err;
    auto resumed = ByTarget(again, &summary);
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        // Of the ten, printers 0 and 1 were done and are skipped, 2 and 3 are tried again and
        // fail, and the six that never started are updated.
        const char* outcome = (i == 2 || i == 3) ? "failed" : i < 2 ? "skipped" : "updated";
        EXPECT_EQ(resumed[targets[i]].value("outcome", ""), outcome);
        if (i < 2) {
            EXPECT_EQ(ModeIns(i), before[i]);
        }
        if (i >= 4) qvupdate::ExpectFlashHolds(printers[i]->model, set.main);
    }
    EXPECT_EQ(summary["summary"].value("skipped", 0), 2);
    EXPECT_EQ(summary["summary"].value("updated", 0), 6);
    // "finished" means that the run reached its last stage, not that each printer succeeded: two
    // have failed here.
    EXPECT_EQ(ReadJson(state).value("status", ""), "finished");

    // A state file is not overwritten by a new run, and another set of
    // files does not resume it.
    CliResult fresh = RunQvlnk({"update", "--hosts", hosts, "--state", state, boot, main});
    EXPECT_EQ(fresh.exitCode, 7);
    EXPECT_TRUE(Contains(fresh.err, "continue it with --resume")) << fresh.err;
    // Only main is given, while the state file was written for boot and main. A changed set of
    // files has to be refused, or one fleet would end up with printers updated from different
    // sets.
    CliResult other = RunQvlnk({"update", "--hosts", hosts, "--resume", "--state", state, main});
    EXPECT_EQ(other.exitCode, 7);
    EXPECT_TRUE(Contains(other.err, "wrote other files")) << other.err;
}

// kill -9 mid-stage: the journal stays readable, and --resume leaves every
// printer updated, none written twice once done. A second run then writes
// nothing at all.
TEST_F(CliRollout, KilledMidStageThenResumedThenIdempotent) {
    MakeFleet(std::vector<Kind>(6, Kind::kOutdated));
    std::string state = dir.Path("state.json");
    CliProcess p({"update", "--hosts", hosts, "--jobs", "2", "--state", state, boot, main});
    // "2/2" shows that a printer is already on its second file, so the kill falls in the middle of
    // a write. The signal and Finish come before the assertion on purpose: if the text never
    // appears, the process is still ended and its output can go into the message.
    bool writing = p.WaitFor(": writing 2/2", 30000);
    p.Signal(SIGKILL);
    CliResult killed = p.Finish();
    ASSERT_TRUE(writing) << killed.err;
    // Death by a signal is reported as the shell does it, 128 plus the signal number: 128 + 9 =
    // 137.
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
    json journal = ReadJson(state);
    std::set<std::string> doneBefore;
    size_t running = 0;
    for (const std::string& t : targets) {
        // Asking contains() first matters: a printer the journal does not name has no outcome yet,
        // and operator[] would add a null entry, on which value() throws.
        std::string outcome = journal["printers"].contains(t) ? journal["printers"][t].value("outcome", "") : "";
        if (outcome == "updated") doneBefore.insert(t);
        if (outcome == "running") ++running;
    }
    // With two jobs at most two printers can be in work. At least one must still be marked as
    // running, since the journal had no chance to be updated after the kill.
    EXPECT_GE(running, 1u) << journal.dump();
    std::map<std::string, size_t> modeIns;
    for (size_t i = 0; i < targets.size(); ++i) modeIns[targets[i]] = ModeIns(i);

    CliResult resumed = RunQvlnk({"update", "--hosts", hosts, "--jobs", "2", "--resume", "--state", state, boot, main});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err << resumed.out;
    for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        qvupdate::ExpectFlashHolds(printers[i]->model, set.main);
        // Only printers recorded as updated must keep their count. One that was caught while
        // running has to enter memory mode a second time to be completed, so its count may grow.
        if (doneBefore.count(targets[i])) {
            EXPECT_EQ(ModeIns(i), modeIns[targets[i]]);
        }
    }

    // Again, over the whole fleet: nothing is written, no printer enters
    // its memory mode, every one is up to date.
    for (size_t i = 0; i < targets.size(); ++i) modeIns[targets[i]] = ModeIns(i);
    // No --state here: the tool cannot lean on a journal and has to find from the printers
    // themselves that there is nothing to do.
    CliResult second = RunQvlnk({"update", "--hosts", hosts, "--json", boot, main});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    json summary;
    ByTarget(second, &summary);
    EXPECT_EQ(summary["summary"].value("up_to_date", 0), 6);
    for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(ModeIns(i), modeIns[targets[i]]) << targets[i];
}

// Transient failures are tried again, with each attempt in the report; a
// printer of another ID is not.
TEST_F(CliRollout, RetriesOnlyWhatMayPass) {
    MakeFleet({Kind::kSilent, Kind::kOtherId, Kind::kNewer});
    CliResult r = RunQvlnk({"update", "--hosts", hosts, "--retries", "2", "--retry-delay", "50ms", "--timeout", "300",
                            "--json", boot, main});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    json summary;
    auto by = ByTarget(r, &summary);
    const json& silent = by[targets[0]];
    // --retries counts the tries after the first: 1 + 2 = 3 attempts, each of them listed with its
    // own error.
    ASSERT_EQ(silent["attempts"].size(), 3u) << silent.dump();
    for (const json& a : silent["attempts"]) EXPECT_EQ(a.value("error", ""), "timeout");
    EXPECT_EQ(by[targets[1]]["attempts"].size(), 1u);
    EXPECT_EQ(by[targets[1]].value("exit", 0), 7);
    // A newer printer is left alone, reported as a refused downgrade.
    EXPECT_EQ(by[targets[2]].value("outcome", ""), "downgrade_refused");
    EXPECT_EQ(ModeIns(2), 0u);
    // These figures count printers, not attempts. The silent printer was tried three times, yet it
    // adds one to retried and one to the timeouts below.
    EXPECT_EQ(summary["summary"].value("retried", 0), 1);
    EXPECT_EQ(summary["summary"].value("skipped", 0), 1);
    EXPECT_EQ(summary["summary"]["failed_by_code"].value("timeout", 0), 1);
}

// A manual pause stops after the stage and says how to go on.
TEST_F(CliRollout, AManualPauseStopsAfterTheStage) {
    MakeFleet(std::vector<Kind>(3, Kind::kOutdated));
    std::string state = dir.Path("state.json");
    CliResult r = RunQvlnk({"update", "--hosts", hosts, "--stages", "1,100%", "--pause", "manual", "--state", state, boot, main});
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_TRUE(Contains(r.err, "paused after stage 1 of 2 (--pause manual); go on with: qvlnk update --hosts " + hosts +
                                    " --resume --state " + state))
        << r.err;
    EXPECT_GT(ModeIns(0), 0u);
    EXPECT_EQ(ModeIns(1), 0u);
    // Resumed with a timed pause: stage 1 has nothing left, so no pause
    // before stage 2; stage 2 then runs in two stages of its own.
    CliResult next = RunQvlnk({"update", "--hosts", hosts, "--stages", "1,1,100%", "--pause", "300ms", "--resume",
                               "--state", state, boot, main});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(Contains(next.out, "3 printers: 2 updated, 0 already up to date, 0 failed, 1 skipped")) << next.out;
    EXPECT_TRUE(Contains(next.err, "stage 2 of 3 done; the next starts in 0.3 s")) << next.err;
    EXPECT_FALSE(Contains(next.err, "stage 1 of 3 done")) << next.err;
}

// The hosts file and the firmware are valid, so the bad option is the only reason left for a
// refusal. Each message has to name the option, and where a value is wrong also that value, so
// that the user can find it on a long command line.
TEST_F(CliRollout, BadRolloutOptionsAreNamed) {
    MakeFleet({Kind::kOutdated});
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const Case cases[] = {
        {{"--hosts", hosts, "--stages", "1,0,100%"}, "--stages: stage \"0\" has no printers"},
        {{"--hosts", hosts, "--stages", "1,five"}, "--stages: \"five\" is no count"},
        {{"--hosts", hosts, "--max-failures", "120%"}, "--max-failures: \"120%\""},
        {{"--hosts", hosts, "--pause", "soon"}, "--pause: \"soon\" is no duration"},
        {{"--hosts", hosts, "--retry-delay", "5x"}, "--retry-delay: \"5x\""},
        {{"--hosts", hosts, "--resume"}, "--resume needs the --state FILE"},
        {{"--hosts", hosts, "--plan", "--state", dir.Path("s.json")}, "--state goes with a run, not --plan"},
        {{targets[0], "--stages", "1,100%"}, "--stages goes with --hosts"},
        {{"--hosts", hosts, "--resume", "--state", dir.Path("none.json")}, "none.json: no state file to resume"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(main);
        SCOPED_TRACE(c.named);
        CliResult r = RunQvlnk(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(Contains(r.err, c.named)) << r.err;
    }
    // One simulator serves all the cases, so a single look at its connections after the loop
    // proves that each bad command line was refused before the network was used.
    EXPECT_EQ(printers[0]->front.Connections(), 0);
}

// Signatures made by minisign itself: keys of the test's own.
TEST_F(CliRollout, SignaturesAreCheckedBeforeAnyPrinter) {
    MakeFleet({Kind::kOutdated});
    qvupdate::TempFolder keys;
    // Returns the status from std::system, 0 only if the command ran and succeeded. The output is
    // dropped, so a failure shows just as a status other than 0.
    auto run = [](const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); };
    const std::string pub = keys.Path("trusted.pub"), sec = keys.Path("trusted.key");
    const std::string otherPub = keys.Path("other.pub"), otherSec = keys.Path("other.key");
    // -W makes a key without a password; otherwise minisign would ask for one and the test would
    // wait for input.
    ASSERT_EQ(run("minisign -G -W -p " + pub + " -s " + sec), 0);
    ASSERT_EQ(run("minisign -G -W -p " + otherPub + " -s " + otherSec), 0);
    // boot.mot in the legacy form, main.mot prehashed (minisign's default).
    ASSERT_EQ(run("minisign -S -l -s " + sec + " -m " + boot), 0);
    ASSERT_EQ(run("minisign -S -s " + sec + " -m " + main), 0);
    std::string unsignedFile = dir.Write("unsigned.mot", set.main.text);
    std::string byOther = dir.Write("other.mot", set.main.text);
    ASSERT_EQ(run("minisign -S -s " + otherSec + " -m " + byOther), 0);
    std::string changed = dir.Write("changed.mot", set.main.text);
    ASSERT_EQ(run("minisign -S -s " + sec + " -m " + changed), 0);
    // The line is added after the file was signed, so the signature no longer fits the bytes. The
    // temporary stream is closed at the end of this statement, before the tool reads the file.
    std::ofstream(changed, std::ios::app) << "S9030000FC\r\n";
    std::string comment = dir.Write("comment.mot", set.main.text);
    ASSERT_EQ(run("minisign -S -s " + sec + " -m " + comment), 0);
    std::string sig = ReadFile(comment + ".minisig");
    // The search text is 18 characters long, so at points to the first character of the comment
    // itself. The leading newline is needed: the signature file starts with "untrusted comment: ",
    // which also contains "trusted comment: ". The inserted x leaves the signature over the file
    // intact and breaks only the one that covers the comment.
    size_t at = sig.find("\ntrusted comment: ") + 18;
    sig.insert(at, "x");
    dir.Write("comment.mot.minisig", sig);

    struct Case {
        std::string file;
        std::string named;   // "" passes
    };
    const Case cases[] = {
        {unsignedFile, "unsigned.mot: no signature: "},
        {byOther, "other.mot: signed by key "},
        {changed, "changed.mot: bad signature (the file is not what key"},
        {comment, "comment.mot: bad signature (its trusted comment was changed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // boot is correctly signed with the trusted key, so the refusal can only come from the
        // second file. All four of those hold the same valid firmware text, apart from the line
        // added to changed.mot.
        CliResult r = RunQvlnk({"update", "--hosts", hosts, "--trusted-key", pub, boot, c.file});
        EXPECT_EQ(r.exitCode, 7) << r.err;
        EXPECT_TRUE(Contains(r.err, c.named)) << r.err;
        EXPECT_TRUE(Contains(r.err, "no printer was touched")) << r.err;
    }
    EXPECT_EQ(printers[0]->front.Connections(), 0);
    // The key from the configuration file; both forms of signature pass.
    std::string config = dir.Write("qvlnk.conf", "# keys\ntrusted-key = " + pub + "\n");
    CliOptions o;
    o.env = {{"QVLNK_CONFIG", config}};
    CliResult plan = RunQvlnk({"update", "--plan", targets[0], boot, main}, o);
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    // The counterpart to the plan before it: the key from the configuration file is enforced, not
    // just accepted, and a plan is held to it as strictly as a run.
    CliResult refused = RunQvlnk({"update", "--plan", targets[0], boot, unsignedFile}, o);
    EXPECT_EQ(refused.exitCode, 7) << refused.err;
    // The key that fits is given second. One match among the trusted keys is enough, and the order
    // in which they are given must not matter.
    CliResult ok = RunQvlnk({"update", "--hosts", hosts, "--trusted-key", otherPub, "--trusted-key", pub, boot, main});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    qvupdate::ExpectFlashHolds(printers[0]->model, set.main);
}

// A hang-up (the terminal closed) stops a fleet run as Ctrl-C does: the
// printers are left safely, the summary is written, no expanded file stays.
TEST_F(CliRollout, AHangUpCancelsCleanly) {
    MakeFleet(std::vector<Kind>(3, Kind::kOutdated));
    std::string zip = dir.Path("fw.zip");
    // A zip is used because it has to be expanded first, into a temporary folder. TMPDIR points to
    // a folder of this test's own, so anything left behind shows up in the last check.
    ASSERT_TRUE(fwmake::WriteZip(zip, {{"boot.mot", fwmake::Text(set.boot.text)}, {"main.mot", fwmake::Text(set.main.text)}}));
    qvupdate::TempFolder tmp;
    std::string state = dir.Path("state.json");
    CliOptions o;
    o.env = {{"TMPDIR", tmp.Path("")}};
    CliProcess p({"update", "--hosts", hosts, "--jobs", "1", "--state", state, "--json", zip}, o);
    bool writing = p.WaitFor(": writing", 30000);
    p.Signal(SIGHUP);
    CliResult r = p.Finish();
    ASSERT_TRUE(writing) << r.err;
    // The same code as after Ctrl-C, 128 + 2 = 130, although the signal was SIGHUP: both take the
    // one path for cancelling.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    std::vector<json> lines = JsonLines(r.out);
    // Three printers and the summary. With one job the others had not begun when the signal came,
    // but each still gets its line, and the summary is the last.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines.back()["summary"].value("stopped", ""), "cancelled");
    EXPECT_EQ(ReadJson(state).value("status", ""), "cancelled");
    EXPECT_EQ(FolderEntries(tmp.Path("")), std::vector<std::string>{});
}

}  // namespace

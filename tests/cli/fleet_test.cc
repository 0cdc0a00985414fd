// qvlnk update --hosts: sixteen simulated network printers at once, two
// scripted to fail and one silent: the JSON lines, the summary, the exit
// code; the hosts from standard input; the live table on a terminal.
#include <set>
#include <sstream>

#include "cli/cli_fixture.h"

namespace {

using namespace qvcli_test;

// Runs update against sixteen simulated printers at once and checks what it reports as JSON lines,
// as plain text and as a live table. SetUp builds the printers, their targets and the hosts file
// in the same index order, so one index names the same printer in all three. What a run writes
// stays in the simulated printers until the test ends, and the first test relies on that: its
// later runs expect the printers written by the first to be up to date.
constexpr int kPrinters = 16;
constexpr int kRefusesMemoryMode = 3;   // answers the mode-in with 00
constexpr int kOtherPrinter = 7;        // printer ID 3A
constexpr int kSilent = 11;             // answers nothing at all

class CliFleet : public CliFirmwareFiles {
protected:
    void SetUp() override {
        std::string list;
        for (int i = 0; i < kPrinters; ++i) {
            // A fresh profile in each round keeps a fault set for one printer from reaching the
            // next.
            qvsim::PrinterProfile p = qvupdate::OldPrinter();
            if (i == kRefusesMemoryMode) p.extra["mode_in_status"] = "0x00";
            if (i == kOtherPrinter) p.printerId = p.memoryPrinterId = 0x3A;
            printers.push_back(std::make_unique<qvupdate::NetUpdatePrinter>(CliAddress(100 + i), p));
            if (i == kSilent) printers.back()->status.SetFault(qvsim::NetFault::Silent);
            targets.push_back(Tcp(CliAddress(100 + i)));
            list += targets.back() + "\n";
        }
        hosts = dir.Write("hosts.txt", list);
    }
    std::string hosts;
    std::vector<std::unique_ptr<qvupdate::NetUpdatePrinter>> printers;
    std::vector<std::string> targets;
};

TEST_F(CliFleet, SixteenPrintersTwoFailingOneSilent) {
    CliResult r = RunQvlnk({"update", "--hosts", hosts, "--jobs", "16", "--json", boot, main});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<json> lines = JsonLines(r.out);
    // One line for each printer plus the summary makes 17. This must stop the test on a mismatch,
    // as the loop below indexes the lines.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kPrinters + 1)) << r.out;
    std::map<std::string, json> byTarget;
    for (size_t i = 0; i < kPrinters; ++i) {
        EXPECT_EQ(lines[i].value("command", ""), "update");
        // Keyed by target, so the check does not depend on the order in which the printers finish.
        byTarget[lines[i].value("target", "")] = lines[i];
    }
    // A target reported twice would leave fewer than sixteen keys here.
    ASSERT_EQ(byTarget.size(), static_cast<size_t>(kPrinters));
    for (int i = 0; i < kPrinters; ++i) {
        SCOPED_TRACE(targets[i]);
        const json& j = byTarget[targets[i]];
        bool fails = i == kRefusesMemoryMode || i == kOtherPrinter || i == kSilent;
        // The default is the wrong answer on purpose: for printer 3 a missing "ok" reads as true
        // where false is expected, so an absent field fails the test.
        EXPECT_EQ(j.value("ok", fails), !fails);
        EXPECT_EQ(j.value("outcome", ""), fails ? "failed" : "updated");
        if (!fails) {
            EXPECT_EQ(j.value("writer_code", -1), 0);
            qvupdate::ExpectFlashHolds(printers[i]->model, set.main);
        }
    }
    const json& refused = byTarget[targets[kRefusesMemoryMode]];
    EXPECT_GE(refused.value("writer_code", 0), 100);
    // Each failed line carries its own exit value, 8, 7 or 4 here, while the process itself ends
    // with 1.
    EXPECT_EQ(refused.value("exit", 0), 8);
    const json& other = byTarget[targets[kOtherPrinter]];
    EXPECT_EQ(other.value("exit", 0), 7);
    EXPECT_NE(other["error"].value("message", "").find("is for printer ID 20, the printer is 3A"), std::string::npos);
    // The wrong printer ID has to be noticed before memory mode is requested, so no mode-in may
    // have arrived.
    EXPECT_EQ(printers[kOtherPrinter]->model.CommandCount("mode-in"), 0u);
    const json& silent = byTarget[targets[kSilent]];
    EXPECT_EQ(silent.value("exit", 0), 4);
    EXPECT_EQ(silent["error"].value("hint", ""), "is it powered and on this network?");

    const json& summary = lines.back();
    EXPECT_EQ(summary.value("ok", true), false);
    EXPECT_EQ(summary.value("exit", 0), 1);
    EXPECT_EQ(summary["summary"].value("printers", 0), kPrinters);
    EXPECT_EQ(summary["summary"].value("updated", 0), kPrinters - 3);
    EXPECT_EQ(summary["summary"].value("failed", 0), 3);

    // Again, the hosts on standard input: the updated ones are current now.
    CliOptions o;
    std::string list;
    for (const std::string& t : targets) list += t + "\n";
    o.input = list;
    CliResult again = RunQvlnk({"update", "--hosts", "-", "--jobs", "16", boot, main}, o);
    EXPECT_EQ(again.exitCode, 1) << again.err;
    // A backward search from position 0 can match only there, which makes this a prefix test. 0,
    // 13 and 3 already add up to 16, so the retried printer is also counted under one of the
    // outcomes.
    EXPECT_EQ(again.out.rfind("16 printers: 0 updated, 13 already up to date, 3 failed, 1 retried\n", 0), 0u) << again.out;
    // One line per failure, naming the printer.
    for (int i : {kRefusesMemoryMode, kOtherPrinter, kSilent}) {
        bool named = false;
        std::istringstream out(again.out);
        for (std::string line; std::getline(out, line);)
            if (line.rfind("  failed  ", 0) == 0 && line.find(targets[i] + ":") != std::string::npos) named = true;
        EXPECT_TRUE(named) << targets[i] << "\n" << again.out;
    }
    // In a pipe: one plain line per step of each printer.
    EXPECT_NE(again.err.find(targets[0] + ": already up to date, nothing written"), std::string::npos) << again.err;
    // A failure's line names the printer once.
    const std::string otherLine = targets[kOtherPrinter] + ": failed: ";
    EXPECT_NE(again.err.find(otherLine + "boot.mot: file is for printer ID 20"), std::string::npos) << again.err;
    // The target directly after "failed: " would be the name given a second time.
    EXPECT_EQ(again.err.find(otherLine + targets[kOtherPrinter]), std::string::npos) << again.err;

    // A byte-order mark before the first target, labels after it.
    o.input = "\xEF\xBB\xBF" + targets[0] + " site=berlin store=17\n";
    CliResult one = RunQvlnk({"update", "--hosts", "-", boot, main}, o);
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, "1 printer: 0 updated, 1 already up to date, 0 failed\n");
}

TEST_F(CliFleet, TheLiveTableOnATerminal) {
    // Indexes 0 to 2 lie below the first scripted fault at 3, so all three updates can succeed.
    std::string three = dir.Write("three.txt", targets[0] + "\n" + targets[1] + "\n" + targets[2] + "\n");
    CliOptions o;
    o.stderrOnTerminal = true;
    // Two jobs for three printers leave one waiting at first, so the table has a queue to work
    // off.
    CliResult r = RunQvlnk({"update", "--hosts", three, "--jobs", "2", boot, main}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("0 running, 0 waiting, 3 done, 0 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\x1b["), std::string::npos);
    // The fixture is built anew for each test, so these printers still hold the old firmware and
    // count as updated.
    EXPECT_EQ(r.out.rfind("3 printers: 3 updated, 0 already up to date, 0 failed\n", 0), 0u) << r.out;
}

}  // namespace

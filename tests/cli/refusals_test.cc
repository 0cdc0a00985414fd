// Refusals: bad options, arguments, targets and files are refused before
// anything reaches a printer, with a message naming the bad word and exit
// code 2 (usage) or 7 (file).
#include <sstream>

#include "cli/cli_fixture.h"

namespace {

using namespace qvcli_test;

// Gives the program bad words, files and host lists and checks that it refuses them with the right
// exit code and a message naming the cause. SetUp prepares a working printer and one file for each
// kind of mistake; the tests then run the program over tables of cases. ExpectUntouched closes
// such a table by looking at the printer's own counters, which shows that the refusals came before
// any contact. The help tests at the end need no printer and do without the fixture.
class CliRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        printer = std::make_unique<qvupdate::NetUpdatePrinter>(CliAddress(1));
        target = Tcp(CliAddress(1));
        std::string bad = qvupdate::UpdateSet().main.text;
        // A checksum broken on the third line.
        size_t line = 0;
        // Two steps past a line break, starting from 0, lead to the first character of the third
        // line.
        for (int i = 0; i < 2; ++i) line = bad.find('\n', line) + 1;
        size_t end = bad.find('\r', line);
        // The lines end in CR LF, so the character before the CR is the last checksum digit. A '0'
        // becomes '1' and anything else becomes '0', so the digit always changes and stays a hex
        // digit: only the sum is wrong, not the form of the line.
        bad[end - 1] = bad[end - 1] == '0' ? '1' : '0';
        badMot = dir.Write("main.mot", bad);
        goodMot = dir.Write("good.mot", qvupdate::UpdateSet().main.text);
        // The comment and the blank line are to be skipped; the fault is in the last line, where
        // 300 exceeds the 255 an address part can hold.
        hosts = dir.Write("hosts.txt", target + "\n# a comment\n\ntcp://127.90.0.300\n");
        twice = dir.Write("twice.txt", target + "\n" + target + "\n");
        sameUpper = dir.Write("upper.txt", "tcp://127.90.0.7\nTCP://127.90.0.7\n");
        samePort = dir.Write("port.txt", "tcp://127.90.0.7\ntcp://127.90.0.7:9101\ntcp://127.90.0.7:9100\n");
        // The baud rate is a setting of the connection and does not make another printer of the
        // same device.
        sameSerial = dir.Write("serial.txt", "serial:/dev/ttyS9\nserial:/dev/ttyS9?baud=9600\n");
        badLabel = dir.Write("badlabel.txt", "tcp://127.90.0.7 site=a\ntcp://127.90.0.8 1site=x\n");
        twiceLabel = dir.Write("twicelabel.txt", "tcp://127.90.0.7 site=a site=b\n");
        folder = dir.Path("folder");
        std::filesystem::create_directory(folder);
    }
    // Nothing of the run reached the printer: no TCP connection, no UDP request.
    void ExpectUntouched() {
        EXPECT_EQ(printer->front.Connections(), 0);
        EXPECT_TRUE(printer->model.Received().empty());
        int32_t requests = 0;
        // The counter is kept per command, so the requests are added up over these commands.
        for (int32_t command : {0x0000, 0x0001, 0x0012, 0x0015, 0x0016, 0x0017, 0x0020})
            requests += printer->status.RequestCount(command);
        EXPECT_EQ(requests, 0);
    }

    qvupdate::TempFolder dir;
    std::unique_ptr<qvupdate::NetUpdatePrinter> printer;
    std::string target, badMot, goodMot, hosts, twice, folder;
    std::string sameUpper, samePort, sameSerial, badLabel, twiceLabel;
};

TEST_F(CliRefusals, BadWordsAreNamedAndNothingIsSent) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string named;   // must be in stderr
    };
    const std::string missingZip = dir.Path("fw.zip");
    // Code 2 is for words that are wrong in themselves, 7 for files that cannot be used. Some
    // cases sit on a limit: port 99999 is above 65535, 0:0 asks for no bytes, and FFFFFFFF:2 would
    // need a second byte at 100000000, beyond 32 bits. The value -5 must be read as a number out
    // of range, not as an unknown option. Where a file is at fault the target is good, so the
    // refusal can only come from the file.
    const Case cases[] = {
        {{}, 2, "subcommand"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"status"}, 2, "TARGET"},
        {{"status", "--bogus", target}, 2, "--bogus"},
        {{"status", target, "extra"}, 2, "extra"},
        {{"status", "--timeout", "soon", target}, 2, "\"soon\" is not a number of milliseconds"},
        {{"status", "--timeout", "-5", target}, 2, "-5 milliseconds is out of range (0 to 3600000)"},
        {{"status", "tcp://127.90.0.300"}, 2, "tcp://127.90.0.300"},
        {{"status", "tcp://127.90.0.1:99999"}, 2, "99999"},
        {{"info", "bogus://x"}, 2, "bogus://x"},
        {{"info", "serial:/dev/ttyUSB0?baud=12345"}, 2, "12345"},
        {{"info", "serial:/dev/ttyUSB0?speed=9600"}, 2, "speed"},
        {{"send", target}, 2, "FILE"},
        {{"send", target, dir.Path("missing.bin")}, 7, "missing.bin: No such file or directory"},
        {{"update", target}, 2, "FILE"},
        {{"update", target, badMot}, 7, "main.mot"},
        {{"update", target, missingZip}, 7, "fw.zip"},
        {{"update", target, goodMot, "--jobs", "0"}, 2, "--jobs: 0 printers is out of range"},
        {{"update", "--jobs", "4", target, goodMot}, 2, "--jobs goes with --hosts"},
        {{"update", "--hosts", twice}, 2, "at least one FILE after --hosts"},
        {{"update", "--hosts", hosts, goodMot}, 2, "tcp://127.90.0.300"},
        {{"update", "--hosts", twice, goodMot}, 2, "listed twice"},
        // One printer under three spellings, as a printer is compared.
        {{"update", "--hosts", sameUpper, goodMot}, 2, "line 2: 'TCP://127.90.0.7' is the printer of line 1"},
        {{"update", "--hosts", samePort, goodMot}, 2, "line 3: 'tcp://127.90.0.7:9100' is the printer of line 1"},
        {{"update", "--hosts", sameSerial, goodMot}, 2, "line 2: 'serial:/dev/ttyS9?baud=9600' is the printer of line 1"},
        {{"update", "--hosts", badLabel, goodMot}, 2, "line 2: label \"1site=x\""},
        {{"update", "--hosts", twiceLabel, goodMot}, 2, "line 1: label \"site\" given twice"},
        {{"update", "--hosts", dir.Path("nohosts.txt"), goodMot}, 2, "nohosts.txt"},
        {{"upload", target, "0:zz", dir.Path("up.mot")}, 2, "0:zz"},
        {{"upload", target, "00000000", dir.Path("up.mot")}, 2, "00000000"},
        {{"upload", target, "0:0", dir.Path("up.mot")}, 2, "0:0"},
        {{"upload", target, "FFFFFFFF:2", dir.Path("up.mot")}, 2, "FFFFFFFF:2"},
        {{"nv", target, "G12", dir.Path("g.bmp")}, 2, "G12"},
        {{"restore", target, dir.Path("none.bak")}, 7, "none.bak"},
        // Files a command writes: a folder, or a folder that is not there.
        {{"backup", target, folder}, 7, folder + ": cannot be written: Is a directory"},
        {{"backup", target, dir.Path("no/printer.bak")}, 7, "no/printer.bak: cannot be written: No such file"},
        {{"customize", target, folder}, 7, folder + ": cannot be written"},
        {{"upload", target, "0:10", folder}, 7, folder + ": cannot be written"},
        {{"nv", target, "G1", dir.Path("no/g.bmp")}, 7, "no/g.bmp: cannot be written"},
        // Files a command reads: a folder, or a file restore has no use for.
        {{"send", target, folder}, 7, folder + ": Is a directory"},
        {{"update", target, goodMot, folder}, 7, folder + ": Is a directory"},
        {{"restore", target, folder}, 7, folder + ": Is a directory"},
        {{"restore", target, goodMot}, 7, "good.mot: neither a command file"},
        {{"restore", target, dir.Write("broken.bak", "not a backup")}, 7, "broken.bak"},
        {{"discover", "--timeout", "abc"}, 2, "\"abc\" is not a number of milliseconds"},
        {{"ports", "--timeout", "5"}, 2, "--timeout"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // Names the failing case by its whole command line, as many cases share the same command.
        SCOPED_TRACE(joined);
        CliResult r = RunQvlnk(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        // A refusal belongs on stderr alone, so that a script reading stdout does not take it for
        // a result.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The printer's counters run on through the whole table, so one check at the end covers all
    // the cases.
    ExpectUntouched();
}

// The check of a file to be written leaves no new file behind, and an old
// one as it was, when the printer is then not reached.
TEST_F(CliRefusals, FilesToWriteAreUntouchedWhenThePrinterIsNotReached) {
    std::string old = dir.Write("old.bak", "keep");
    for (const std::string& file : {dir.Path("fresh.bak"), old}) {
        SCOPED_TRACE(file);
        CliResult r = RunQvlnk({"backup", NobodyTarget(), file});
        // Code 4 instead of 7 shows that the file passed its check and the run failed only at the
        // printer.
        EXPECT_EQ(r.exitCode, 4) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path("fresh.bak")));
    // Opening the file for writing in the usual way would have emptied it before the connection
    // failed.
    EXPECT_EQ(ReadFile(old), "keep");
}

TEST_F(CliRefusals, JsonRefusalsCarryTheErrorObject) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* code;
    };
    const Case cases[] = {
        {{"status", "--json", "--bogus", target}, 2, "usage"},
        {{"status", "--json", "tcp://127.90.0.300"}, 2, "usage"},
        {{"update", "--json", target, badMot}, 7, "file"},
        {{"send", "--json", target, dir.Path("missing.bin")}, 7, "file"},
    };
    for (const Case& c : cases) {
        // Every case has --json as its second word, so the third is the one that tells the cases
        // apart. A new case needs at least three words.
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        CliResult r = RunQvlnk(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        json j = OneJson(r);
        EXPECT_EQ(j.value("ok", true), false);
        // The exit value inside the object must agree with the one the process returns.
        EXPECT_EQ(j.value("exit", -1), c.exit);
        EXPECT_EQ(j["error"].value("code", ""), c.code);
        EXPECT_FALSE(j["error"].value("message", "").empty());
    }
    ExpectUntouched();
}

TEST(CliHelp, EveryCommandHasHelpAndTheProgramItsVersion) {
    // This list is kept by hand, so a new command has to be added for its help to be checked here.
    for (const char* command : {"ports", "discover", "status", "info", "send", "update", "backup", "restore", "upload",
                                "nv", "keycodes", "customize"}) {
        SCOPED_TRACE(command);
        // Help must succeed even for commands that otherwise insist on a target or a file.
        CliResult r = RunQvlnk({command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("--json"), std::string::npos) << r.out;
    }
    CliResult all = RunQvlnk({"--help"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_NE(all.out.find("update"), std::string::npos);
    CliResult v = RunQvlnk({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out.rfind("qvlnk ", 0), 0u) << v.out;
}

// The usage fault names the commands the program has, as its help lists them.
TEST(CliHelp, AUsageFaultListsTheRegisteredCommands) {
    CliResult all = RunQvlnk({"--help"});
    std::string listed;
    // Starts at the heading so that the options listed before it are not taken for commands.
    // Without the heading, substr would throw and the test would fail.
    std::istringstream lines(all.out.substr(all.out.find("Subcommands:")));
    for (std::string line; std::getline(lines, line);) {
        // Only lines indented by exactly two spaces name a command; the heading and deeper
        // continuation lines are passed over. The length test comes first because the third
        // character is read.
        if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ') continue;
        // The name runs from column 2 to the next space. In "  nv   text" that space is at 4, so 4
        // - 2 gives the two characters "nv". With no space after the name, the count becomes huge
        // and substr takes the rest of the line.
        listed += (listed.empty() ? "" : ", ") + line.substr(2, line.find(' ', 2) - 2);
    }
    // A known command in the list proves that the help was parsed; otherwise the comparison below
    // would be made with an empty or wrong list.
    ASSERT_NE(listed.find("customize"), std::string::npos) << all.out;
    CliResult r = RunQvlnk({"frobnicate"});
    EXPECT_EQ(r.exitCode, 2);
    // The words before the list and the line break after it pin both ends, so a command missing,
    // added or in another order fails the test.
    EXPECT_NE(r.err.find("give one of " + listed + "\n"), std::string::npos) << r.err << "\nhelp lists: " << listed;
}

}  // namespace

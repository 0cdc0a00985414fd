// qvlnk update of one printer: over TCP, a pty and the USB driver; the
// files checked before the printer is touched; progress on a terminal and
// in a pipe; "already up to date"; Ctrl-C.
#include <regex>
#include <thread>

#include "cli/cli_fixture.h"
#include "transports/usb_sim_fixture.h"

namespace {

using namespace qvcli_test;
using qvupdate::UpdateSet;

// Adds nothing to its base; the name only sets these tests apart as a suite of their own. The
// files boot and main and their contents in set come from the base.
class CliUpdate : public CliFirmwareFiles {};

TEST_F(CliUpdate, OverTcpThenAlreadyUpToDate) {
    qvupdate::NetUpdatePrinter printer(CliAddress(30));
    std::string target = Tcp(CliAddress(30));
    CliResult r = RunQvlnk({"update", "--json", target, boot, main});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    json j = OneJson(r);
    EXPECT_EQ(j.value("command", ""), "update");
    EXPECT_EQ(j.value("target", ""), target);
    EXPECT_EQ(j.value("ok", false), true);
    EXPECT_EQ(j.value("outcome", ""), "updated");
    // The default of -1 is a value the tool does not report here, so a missing field fails the
    // check. With 0 as the default, a report without writer_code would pass.
    EXPECT_EQ(j.value("writer_code", -1), 0);
    EXPECT_EQ(j.value("files_written", -1), 2);
    ASSERT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["files"][0].value("kind", ""), "mot");
    EXPECT_EQ(j["files"][1].value("printer_id", 0), 0x20);
    qvupdate::ExpectFlashHolds(printer.model, set.boot);
    qvupdate::ExpectFlashHolds(printer.model, set.main);

    CliResult again = RunQvlnk({"update", target, boot, main});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The whole output is compared, not a part of it: a second line or a changed word on stdout
    // breaks this, as it could break a script that reads it.
    EXPECT_EQ(again.out, target + ": already up to date, nothing written\n");
    json current = OneJson(RunQvlnk({"update", "--json", target, boot, main}));
    EXPECT_EQ(current.value("outcome", ""), "up_to_date");
    EXPECT_EQ(current.value("files_written", -1), 0);

    // -v: the writer's lines one under the other, as the writer wrote them.
    CliResult verbose = RunQvlnk({"update", "-v", target, boot, main});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    // The text spans a line break, so it matches only if the two lines follow each other directly,
    // with no progress label or blank line in between. 127 is the first number of the simulator's
    // loopback address.
    EXPECT_TRUE(Contains(verbose.err, "  IP[0]             127\n  IP[1]")) << verbose.err;
}

TEST_F(CliUpdate, OverAPtyWithPlainProgressLinesOrQuiet) {
    PtyPrinter printer(qvupdate::OldPrinter());
    CliResult r = RunQvlnk({"update", printer.Target(), boot, main});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind(printer.Target() + ": updated (2 files written, 0 skipped) in ", 0), 0u) << r.out;
    // In a pipe: plain lines, no cursor controls.
    EXPECT_TRUE(Contains(r.err, "main.mot] 100%")) << r.err;
    EXPECT_FALSE(Contains(r.err, "\r")) << r.err;
    qvupdate::ExpectFlashHolds(printer.model, set.main);

    // The printer already holds this firmware from the run above, which would normally give
    // "already up to date". --all has the files written again, and -q must silence stderr while
    // the result line on stdout stays.
    CliResult q = RunQvlnk({"update", "-q", "--all", printer.Target(), boot, main});
    ASSERT_EQ(q.exitCode, 0) << q.err;
    EXPECT_TRUE(q.err.empty()) << q.err;
    EXPECT_EQ(q.out.rfind(printer.Target() + ": updated", 0), 0u) << q.out;
}

TEST_F(CliUpdate, ProgressOnATerminalIsOneLabelledLine) {
    PtyPrinter printer(qvupdate::OldPrinter());
    CliOptions o;
    o.stderrOnTerminal = true;
    CliResult r = RunQvlnk({"update", printer.Target(), boot, main}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Traced from the left: a carriage return and the escape sequence that clears the line, so
    // each update overwrites the last; then the label, a bar of exactly 20 characters, the
    // percentage and the rate. A raw string keeps the backslashes for the regex.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\r\x1b\[K\[2/2 main\.mot\] [#.]{20} +[0-9]+%  [0-9.]+ (B|KiB|MiB)/s)")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(ETA [0-9]{2}:[0-9]{2})"))) << r.err;
    EXPECT_EQ(r.out.rfind(printer.Target() + ": updated", 0), 0u) << r.out;
}

TEST_F(CliUpdate, FilesAreCheckedBeforeThePrinterIsTouched) {
    fwmake::Mot other;
    other.Title(0x3A, "FW-M").Info(fwmake::Info06Data('M', 0x42, "3.10 ESC/POS", "QV-SIM"));
    other.Data(0x200000, 200, 4).End();
    std::string foreign = dir.Write("foreign.mot", other.text);
    std::string broken = set.main.text;
    // The inner find gives the first newline, the outer one the second, and the character after
    // that starts the third line.
    size_t third = broken.find('\n', broken.find('\n') + 1) + 1;
    size_t cr = broken.find('\r', third);
    // The character before the carriage return is the last hex digit of the record's checksum. F
    // becomes E and anything else becomes F, so the digit changes whatever it was and is still
    // valid hex: the record stays well formed and only its checksum is wrong.
    broken[cr - 1] = broken[cr - 1] == 'F' ? 'E' : 'F';
    std::string bad = dir.Write("bad.mot", broken);
    struct Case {
        std::vector<std::string> files;
        std::string reason;
        bool identifies;   // the printer's ID was asked (nothing else)
    };
    const Case cases[] = {
        {{boot, dir.Path("fw.zip")}, "fw.zip: No such file or directory", false},
        {{boot, bad}, "bad.mot", false},
        {{foreign}, "foreign.mot: file is for printer ID 3A, the printer is 20", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new simulator for each case, so its counters start at zero. It goes at the end of the
        // pass, which frees the address for the next one.
        qvupdate::NetUpdatePrinter printer(CliAddress(31));
        std::vector<std::string> args{"update", Tcp(CliAddress(31))};
        args.insert(args.end(), c.files.begin(), c.files.end());
        CliResult r = RunQvlnk(args);
        EXPECT_EQ(r.exitCode, 7) << r.err;
        EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
        EXPECT_EQ(printer.model.CommandCount("mode-in"), 0u);
        EXPECT_TRUE(qvsim::FlashWrittenRanges(printer.model).empty());
        // The foreign file is sound in itself; only the printer's own ID shows that it does not
        // fit, so a connection is expected there. The two cases before it must be refused without
        // one.
        if (!c.identifies) {
            EXPECT_EQ(printer.front.Connections(), 0);
        }
    }
}

TEST_F(CliUpdate, CtrlCCancelsCleanlyAndLeavesNoFile) {
    PtyPrinter printer(qvupdate::OldPrinter());
    // A slow line: the host's bytes are taken at 9600 baud.
    printer.pty.SetInputPacing(9600);
    std::string zip = dir.Path("fw.zip");
    ASSERT_TRUE(fwmake::WriteZip(zip, {{"boot.mot", fwmake::Text(set.boot.text)}, {"main.mot", fwmake::Text(set.main.text)}}));
    qvupdate::TempFolder work, tmp;
    CliOptions o;
    // The working folder and the temporary folder are separate and both start empty, so a file
    // left in either of them is noticed at the end.
    o.workDir = work.Path("");
    o.env = {{"TMPDIR", tmp.Path("")}};
    CliProcess p({"update", printer.Target(), zip}, o);
    bool progressed = p.WaitFor("] ", 30000);
    p.Signal(SIGINT);
    CliResult r = p.Finish();
    ASSERT_TRUE(progressed) << r.err;
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_TRUE(Contains(r.err, "cancelled")) << r.err;
    EXPECT_TRUE(Contains(r.err, "the printer")) << r.err;
    EXPECT_EQ(FolderEntries(work.Path("")), std::vector<std::string>{});
    EXPECT_EQ(FolderEntries(tmp.Path("")), std::vector<std::string>{});
}

// Ctrl-C while the printer's answer to the mode-in is on its way: the printer
// is taken out of memory-writing mode again, and the message says so rather
// than calling it unchanged.
TEST_F(CliUpdate, CtrlCDuringTheModeInLeavesThePrinterInNormalMode) {
    qvupdate::NetUpdatePrinter printer(CliAddress(40));
    std::string error;
    ASSERT_TRUE(printer.model.Faults().AddText("delay 1C7C4DA0 3000", &error)) << error;
    CliProcess p({"update", Tcp(CliAddress(40)), boot, main});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The simulator's counter is watched, not the tool's output: the signal has to come after the
    // mode-in has arrived and before its delayed answer is back. The limit of 30 s keeps a failing
    // run from hanging; the assertion below then reports the missing command.
    while (printer.model.CommandCount("mode-in") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    p.Signal(SIGINT);
    CliResult r = p.Finish();
    ASSERT_EQ(printer.model.CommandCount("mode-in"), 1u) << r.err;
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_TRUE(Contains(r.err, "taken out of its memory-writing mode")) << r.err;
    EXPECT_FALSE(Contains(r.err, "the printer is unchanged")) << r.err;
    EXPECT_EQ(printer.model.CommandCount("mode-out"), 1u);
    EXPECT_NE(printer.model.Mode(), qvsim::kModeMemory);
}

// Ctrl-C while a large package is checked, before any printer: the check
// ends, its expanded folder goes, and the command says nothing was touched.
TEST_F(CliUpdate, CtrlCWhileThePackageIsCheckedLeavesNoFolder) {
    std::string text = set.main.text;
    std::string records;
    // 12 MiB in records of 32 bytes makes 393,216 records, enough to keep the check busy until the
    // signal. The pattern's seed is the low byte of address / 32, so neighbouring records differ
    // and the seeds repeat after 256 of them.
    for (uint32_t address = 0x200000; address < 0x200000 + 12 * 1024 * 1024; address += 32)
        records += fwmake::SRecord('2', address, fwmake::Pattern(32, static_cast<uint8_t>(address >> 5)));
    // S8 is the record that ends the file. The new data has to go in front of it, since records
    // behind the end would not belong to the image.
    size_t end = text.rfind("S8");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, records);
    std::string zip = dir.Path("big.zip");
    ASSERT_TRUE(fwmake::WriteZip(zip, {{"main.mot", fwmake::Text(text)}}));
    qvupdate::TempFolder tmp;
    CliOptions o;
    o.env = {{"TMPDIR", tmp.Path("")}};
    CliProcess p({"update", NobodyTarget(), zip}, o);
    bool expanding = false;
    // Up to 2000 looks, 5 ms apart, so about 10 s of waiting. The first entry in the temporary
    // folder shows that expanding has begun, which is the moment to interrupt.
    for (int i = 0; i < 2000 && !expanding; ++i) {
        expanding = !FolderEntries(tmp.Path("")).empty();
        if (!expanding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.Signal(SIGINT);
    CliResult r = p.Finish();
    ASSERT_TRUE(expanding) << r.err;
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_TRUE(Contains(r.err, "no printer was touched")) << r.err;
    EXPECT_EQ(FolderEntries(tmp.Path("")), std::vector<std::string>{});
}

// A reader that goes away mid-run (`qvlnk update ... | head`) does not stop
// the write: the run goes to its end and the printer holds the firmware.
TEST_F(CliUpdate, AReaderGoneAwayDoesNotStopTheWrite) {
    PtyPrinter printer(qvupdate::OldPrinter());
    CliProcess p({"update", printer.Target(), boot, main});
    bool progressed = p.WaitFor("] ", 30000);
    // From here on the tool's writes to stdout and stderr fail. It has to ignore that, since
    // stopping in the middle would leave the printer with half its firmware.
    p.CloseOutputs();
    CliResult r = p.Finish();
    ASSERT_TRUE(progressed);
    EXPECT_EQ(r.exitCode, 0);
    qvupdate::ExpectFlashHolds(printer.model, set.main);
}

class CliUsbUpdate : public qvtest::UsbSimTest {};

TEST_F(CliUsbUpdate, OverTheDriverEndpoint) {
    model = std::make_unique<qvsim::PrinterModel>(qvupdate::OldPrinter());
    PlugDriver();
    // This fixture stems from the USB tests, not from CliFirmwareFiles, so the firmware set and
    // the folder for it are made here. Only main is written, so one file is enough for an update.
    UpdateSet set;
    qvupdate::TempFolder dir;
    std::string main = dir.Write("main.mot", set.main.text);
    CliResult r = RunQvlnk({"update", "--json", "usb:0", main});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = OneJson(r);
    EXPECT_EQ(j.value("outcome", ""), "updated");
    qvupdate::ExpectFlashHolds(*model, set.main);
}

}  // namespace

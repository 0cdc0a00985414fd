// Each command's text and JSON against simulated printers over TCP, a pty
// and the USB driver endpoint.
#include <sstream>

#include "cli/cli_fixture.h"
#include "usb_driver_endpoint.h"

namespace {

using namespace qvcli_test;

// Changes only the real-time status byte and leaves the rest of the profile at its defaults. The
// status test passes 0x12 and 0x1A, which differ in bit 3 alone (0x12 | 0x08 = 0x1A).
qvsim::PrinterProfile WithStatus(uint8_t status) {
    qvsim::PrinterProfile p;
    p.realtimeStatus = status;
    return p;
}

TEST(CliStatus, ReadyNotReadyAndUnreachableInTextAndJson) {
    qvtest::NetSimPrinter ready(CliAddress(10), 0, WithStatus(0x12));
    // Bit 3 of every answer: off line, paper near end, a cutter error.
    qvtest::NetSimPrinter offline(CliAddress(11), 0, WithStatus(0x1A));
    // `exit` drives the JSON expectations as well as the exit code, so a new row needs a value the
    // checks in the loop know: 0 ready, 3 not ready, 4 no answer.
    struct Case {
        std::string target;
        int exit;
        const char* text;
    };
    const Case cases[] = {
        {Tcp(CliAddress(10)), 0, ": ready"},
        {Tcp(CliAddress(11)), 3, ": not ready"},
        // On loopback nobody refuses; a printer away on a network stays silent.
        {NobodyTarget(), 4, "powered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        CliResult text = RunQvlnk({"status", c.target});
        EXPECT_EQ(text.exitCode, c.exit) << text.err;
        // Both streams are joined for the search, so a row need not say whether its text is a
        // result on stdout or an error on stderr.
        EXPECT_TRUE(Contains(text.out + text.err, c.text)) << text.out << text.err;
        CliResult js = RunQvlnk({"status", "--json", c.target});
        EXPECT_EQ(js.exitCode, c.exit) << js.err;
        json j = OneJson(js);
        EXPECT_EQ(j.value("command", ""), "status");
        EXPECT_EQ(j.value("target", ""), c.target);
        EXPECT_EQ(j.value("exit", -1), c.exit);
        // Without an answer there is no status to compare, so this row checks the error object and
        // skips the rest. The fallback for "ok" is the opposite of what is expected, so a missing
        // key fails too.
        if (c.exit == 4) {
            EXPECT_EQ(j.value("ok", true), false);
            EXPECT_FALSE(j["error"].value("message", "").empty());
            EXPECT_NE(j["error"].value("hint", "").find("powered"), std::string::npos);
            continue;
        }
        EXPECT_EQ(j.value("ok", false), true);
        EXPECT_EQ(j.value("ready", false), c.exit == 0);
        EXPECT_EQ(j.value("online", false), c.exit == 0);
        EXPECT_EQ(j.value("paper", ""), c.exit == 0 ? "ok" : "near_end");
        EXPECT_EQ(j["errors"], c.exit == 0 ? json::array() : json::array({"cutter"}));
        // The raw field shows four answers in hex, and the simulated printer gives the same byte
        // to each question. That is why 0x1A turns up as off line, near end and cutter error
        // together.
        EXPECT_EQ(j.value("raw", ""), c.exit == 0 ? "12 12 12 12" : "1A 1A 1A 1A");
    }
    // With -q the result line still comes out, and the exact comparison proves that nothing else
    // does on stdout. The exit code stays 3.
    CliResult quiet = RunQvlnk({"status", "-q", Tcp(CliAddress(11))});
    EXPECT_EQ(quiet.exitCode, 3);
    EXPECT_EQ(quiet.out, Tcp(CliAddress(11)) + ": not ready\n");

    // --timeout bounds the silent printer's open as well.
    ready.status.SetFault(qvsim::NetFault::Silent);
    // The printer that was ready above still holds its address but no longer answers, which ends
    // in the same exit code 4 as an address nobody serves. Finding 300 in the message shows that
    // the option's value was used.
    CliResult silent = RunQvlnk({"status", "--timeout", "300", Tcp(CliAddress(10))});
    EXPECT_EQ(silent.exitCode, 4) << silent.err;
    EXPECT_TRUE(Contains(silent.err, "within 300 ms")) << silent.err;
}

TEST(CliInfo, IdentityOverAPty) {
    PtyPrinter printer;
    CliResult text = RunQvlnk({"info", printer.Target()});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out, printer.Target() + ": QV-SIM")) << text.out;
    EXPECT_TRUE(Contains(text.out, "SIM0000001")) << text.out;
    json j = OneJson(RunQvlnk({"info", "--json", printer.Target()}));
    EXPECT_EQ(j.value("kind", ""), "serial");
    EXPECT_EQ(j.value("printer_name", ""), "QV-SIM");
    EXPECT_EQ(j.value("main_version", ""), "1.00 ESC");
    EXPECT_EQ(j.value("serial_number", ""), "SIM0000001");
    EXPECT_EQ(j.value("printer_id", 0), 0x20);
    EXPECT_TRUE(j["interface"].is_object());
}

TEST(CliSend, FileAndStandardInputArriveWhole) {
    qvtest::NetSimPrinter printer(CliAddress(12));
    qvupdate::TempFolder dir;
    std::string data;
    // The letters repeat every 26 bytes, so a lost or moved piece shows in the comparison: byte 0
    // is 'A' and the last, 99999, is 'D' (99999 % 26 = 3).
    for (int i = 0; i < 100000; ++i) data += static_cast<char>('A' + i % 26);
    std::string path = dir.Write("receipt.bin", data);

    CliResult r = RunQvlnk({"send", "--json", Tcp(CliAddress(12)), path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = OneJson(r);
    EXPECT_EQ(j.value("bytes_sent", 0u), data.size());
    EXPECT_EQ(j.value("bytes_total", 0u), data.size());
    // Plain progress lines in a pipe for a large file, ending at 100%.
    EXPECT_TRUE(Contains(r.err, "[receipt.bin] 100%")) << r.err;
    ASSERT_TRUE(printer.model.WaitReceived(data.size(), 5000));
    qvsim::Bytes got = printer.model.Received();
    EXPECT_EQ(std::string(got.begin(), got.end()), data);

    // Without this the first job's 100000 bytes would still be in the record when the 11 bytes
    // from standard input are compared.
    printer.model.ClearReceived();
    CliOptions o;
    // The length is given because the data ends in a NUL byte, which a plain C string constructor
    // would drop, leaving 10 bytes.
    o.input = std::string("\x1b@hello\n\x1dV\x00", 11);
    CliResult s = RunQvlnk({"send", Tcp(CliAddress(12)), "-"}, o);
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(s.out, Tcp(CliAddress(12)) + ": sent 11 bytes\n");
    ASSERT_TRUE(printer.model.WaitReceived(11, 5000));
    qvsim::Bytes in = printer.model.Received();
    EXPECT_EQ(std::string(in.begin(), in.end()), o.input);
}

// A job far larger than the socket buffers, with status requests inside
// that the printer answers while it reads: all of it arrives before qvlnk
// says it was sent.
TEST(CliSend, ALargeJobArrivesWholeBeforeItIsReportedSent) {
    qvtest::NetSimPrinter printer(CliAddress(13));
    qvupdate::TempFolder dir;
    std::string data(8 * 1024 * 1024, 'x');
    // The filler stays within the 95 printable characters from ' ' to '~'; byte 1, for example, is
    // 32 + 7919 % 95 = 66, 'B'. None of the request bytes 10 04 01 can therefore occur in it by
    // chance.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(' ' + (i * 7919) % 95);
    // Puts a request in the last three bytes of every 64 KiB block: the first at 65533, 128 in
    // all. Each replaces three bytes with three, so the size stays 8 MiB.
    for (size_t at = 65536 - 3; at + 3 <= data.size(); at += 65536) data.replace(at, 3, "\x10\x04\x01");
    std::string path = dir.Write("big.txt", data);
    // Room for a loaded machine (sanitizers, parallel suites).
    CliResult r = RunQvlnk({"send", "--json", "-q", "--timeout", "30000", Tcp(CliAddress(13)), path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = OneJson(r);
    EXPECT_EQ(j.value("bytes_sent", 0u), data.size());
    EXPECT_TRUE(printer.front.WaitTcpBytes(data.size(), 5000));
    // The wait above only needs enough bytes to arrive; the equality also rules out bytes sent
    // twice.
    EXPECT_EQ(printer.front.TcpBytesReceived(), data.size());
}

TEST(CliSend, APrinterThatStopsTakingBytesIsAShortWrite) {
    PtyPrinter printer;
    printer.pty.SetPaused(true);
    qvupdate::TempFolder dir;
    // The job has to be far larger than what the pty buffers while paused, or the write would
    // complete and nothing would be short.
    std::string path = dir.Write("big.bin", std::string(2 * 1024 * 1024, 'x'));
    CliResult r = RunQvlnk({"send", "--json", "--timeout", "300", printer.Target(), path});
    printer.pty.SetPaused(false);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.err, "short write")) << r.err;
    json j = OneJson(r);
    EXPECT_EQ(j.value("ok", true), false);
    // Some bytes may fit into the buffers before the write stalls, so the count is only required
    // to be below the full size.
    EXPECT_LT(j.value("bytes_sent", 0u), 2u * 1024 * 1024);
}

// --confirm: exit 0 only when the printer printed it all; paper end in the
// middle is held (11) naming it, a printer that never confirms is unknown (12).
TEST(CliSend, ConfirmSaysPrintedHeldOrUnknownByItsExitCode) {
    qvupdate::TempFolder dir;
    // The size has to stay above 7000, so that the paper end of the second case falls inside the
    // job.
    std::string data(20000, 'r');
    std::string path = dir.Write("receipt.txt", data);
    const struct {
        const char* fault;
        int exit;
        const char* outcome;
        const char* holdReason;
    } cases[] = {{"", 0, "printed", nullptr},
                 {"paper-end-at 7000", 11, "held", "paper_end"},
                 {"silent 1D4941", 12, "unknown", nullptr}};
    int host = 14;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        qvtest::NetSimPrinter printer(CliAddress(host));
        std::string error;
        ASSERT_TRUE(printer.model.AddFaults(c.fault, &error)) << error;
        // Each case gets its own address, 14, 15 and 16. The increment belongs here, after the
        // printer was created on the same host number.
        CliResult r = RunQvlnk({"send", "--confirm", "--confirm-timeout", "1500", "--json", Tcp(CliAddress(host++)), path});
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        json j = OneJson(r);
        EXPECT_EQ(j.value("outcome", ""), c.outcome);
        // All three outcomes expect the full count: held and unknown are about what was printed,
        // not about what was sent.
        EXPECT_EQ(j.value("bytes_written", 0u), data.size());
        if (c.holdReason) EXPECT_EQ(j.value("hold_reason", ""), c.holdReason);
        else EXPECT_TRUE(j["hold_reason"].is_null());
        EXPECT_EQ(j.value("ok", false), c.exit == 0);
        if (c.exit != 0) EXPECT_TRUE(Contains(r.err, c.exit == 11 ? "held: paper end" : "did not confirm within 1500 ms")) << r.err;
    }
}

TEST(CliPorts, ListsTheDriverDeviceAndMappedSerialPorts) {
    qvupdate::TempFolder dir;
    std::string usbDir = dir.Path("qvusb");
    std::filesystem::create_directories(usbDir);
    qvsim::PrinterModel model;
    qvsim::UsbDriverEndpoint usb(model, usbDir);
    std::string error;
    ASSERT_TRUE(usb.Plug(&error)) << error;
    // The pty has to exist before the map is written, since its path is the right-hand side of the
    // COM7 line.
    PtyPrinter serial;
    std::string map = dir.Write("devices.map", "COM7=" + serial.pty.Path() + "\n");
    CliOptions o;
    o.env = {{"QVLNK_QVUSB_DIR", usbDir}, {"QVLNK_DEVICE_MAP", map}, {"QVLNK_DEVICE_MAP_ONLY", "1"}};
    CliResult text = RunQvlnk({"ports"}, o);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out, "QVUSB000")) << text.out;
    EXPECT_TRUE(Contains(text.out, "COM7")) << text.out;
    std::istringstream lines(text.out);
    // An empty line is accepted first, which also keeps back() from being called on an empty
    // string.
    for (std::string l; std::getline(lines, l);) EXPECT_TRUE(l.empty() || l.back() != ' ') << "[" << l << "]";
    CliResult js = RunQvlnk({"ports", "--json"}, o);
    ASSERT_EQ(js.exitCode, 0) << js.err;
    // Other ports may be listed as well; the flags only require that both of these appear with the
    // right kind and name.
    bool sawUsb = false, sawCom = false;
    for (const json& p : JsonLines(js.out)) {
        EXPECT_EQ(p.value("command", ""), "ports");
        EXPECT_FALSE(p.value("target", "").empty());
        EXPECT_EQ(p.value("exit", -1), 0) << p.dump();
        if (p.value("kind", "") == "usb" && p.value("name", "") == "QVUSB000") sawUsb = true;
        if (p.value("kind", "") == "serial" && p.value("name", "") == "COM7") sawCom = true;
    }
    EXPECT_TRUE(sawUsb) << js.out;
    EXPECT_TRUE(sawCom) << js.out;
}

TEST(CliDiscover, ThreePrintersAnswerTheProbe) {
    // The three printers and the child must use the same port, so it is handed to both. It follows
    // from the process id: 12345 gives 34345.
    uint16_t port = CliProbePort();
    qvtest::NetSimPrinter a(CliAddress(20), port), b(CliAddress(21), port), c(CliAddress(22), port);
    b.status.SetInUse(true);
    CliOptions o;
    o.env = {{"QVLNK_BROADCAST_ADDRESS", "127.255.255.255"}, {"QVLNK_BROADCAST_PORT", std::to_string(port)}};
    CliResult js = RunQvlnk({"discover", "--json", "--timeout", "1000"}, o);
    ASSERT_EQ(js.exitCode, 0) << js.err;
    // Answers are keyed by target because their order is not fixed. The counts are asserted first,
    // since operator[] on the map would insert an empty entry for a printer that was not found.
    std::map<std::string, json> found;
    for (const json& p : JsonLines(js.out)) found[p.value("target", "")] = p;
    ASSERT_EQ(found.count(Tcp(CliAddress(20))), 1u) << js.out;
    ASSERT_EQ(found.count(Tcp(CliAddress(21))), 1u) << js.out;
    ASSERT_EQ(found.count(Tcp(CliAddress(22))), 1u) << js.out;
    json pb = found[Tcp(CliAddress(21))];
    EXPECT_EQ(pb.value("address", ""), CliAddress(21));
    EXPECT_EQ(pb.value("mac_address", ""), "00:26:AB:01:FE:10");
    EXPECT_EQ(pb["in_use"], true);
    EXPECT_EQ(pb.value("exit", -1), 0) << pb.dump();
    // Only the second printer was set in use, so this shows the flag belongs to the printer that
    // answered.
    EXPECT_EQ(found[Tcp(CliAddress(20))]["in_use"], false);

    // The text lines start with the target, so they feed --hosts.
    CliResult text = RunQvlnk({"discover", "--timeout", "1000"}, o);
    ASSERT_EQ(text.exitCode, 0);
    int lines = 0;
    std::istringstream in(text.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tcp://127.90.", 0) == 0) ++lines;
    // At least three, not exactly: the prefix leaves out the slot, so printers of another test
    // process on this range would count too.
    EXPECT_GE(lines, 3) << text.out;
}

}  // namespace

/*
 * Runs the burnix command line inside the test process, with scripted transports in place of real
 * ports, and checks its exit codes, its messages and the bytes and calls that reach a port. A test
 * scripts a port kind's answers or results first, then calls RunBurnix, then reads the captured
 * text and the recorded calls. Text and call log carry over from run to run within a test, so they
 * are cleared where an older run could satisfy or spoil a check. Environment settings hold for the
 * whole process and are unset once the runs that need them are done.
 */
#include "flashwriter/burnix_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/qvcomm.h"
#include "flashwriter/scripted_transport.h"
#include "support/message_capture.h"
#include "qvlnk_version.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the program name in argv[0], so {"-c2", "-b38400"} becomes argc 3 with "-b38400" as
// argv[2]. The pointers refer to the strings in args, which is held by value and outlives the
// call.
int32_t RunBurnix(std::vector<std::string> args) {
    std::vector<const char*> argv{"burnix"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return BurnixWriterMain(static_cast<int>(argv.size()), argv.data());
}

// Finds a piece anywhere in the text, so neither its position nor the number of times it occurs is
// checked.
bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Scripted transports for every kind; `anchor` keeps the port table (and so
// the transports) alive around the runs, so a test can script them first.
struct WriterFixture : ::testing::Test {
    // Must stay declared before anchor: members are built in this order and destroyed in reverse,
    // so the scripted factory is in place for the whole life of the port table.
    ScriptedFactoryScope transports;
    TQVComm anchor;
    MessageCapture messages;

    TScriptedTransport& Port(int32_t kind) { return *TScriptedTransport::At(kind); }
    // Stored by port kind, replacing an earlier responder for that kind. It is handed each command
    // with the transport, on which it can queue the answer.
    void Respond(int32_t kind, TScriptedTransport::Responder r) { TScriptedTransport::Responders()[kind] = std::move(r); }
    std::string Text() const { return MessageCapture::Text(); }
};

// The captured text holds the dots as raw A5 bytes; the console program's own test expects them as
// UTF-8 instead.
TEST_F(WriterFixture, WithoutArgumentsTheUsageAndEnd200) {
    EXPECT_EQ(RunBurnix({}), 200);
    std::string t = Text();
    EXPECT_TRUE(Has(t, "\n  Usage:BurnixWriter [options] <filename>\n  Options:\n"));
    EXPECT_TRUE(Has(t, "  -c<x>    Serial Port        [1=COM1],2=COM2,3=COM3,\xA5\xA5\xA5\n"));
    EXPECT_TRUE(Has(t, "  -ph<x>   PortHandler Port   [0=RDXPRT000],1=RDXPRT001,\xA5\xA5\xA5 \n"));
    EXPECT_TRUE(Has(t, "  -d40     Print Test\n"));
    EXPECT_TRUE(Has(t, "  Exit Code         200\n"));
    EXPECT_TRUE(TRecordingTransport::Calls(IF_COM, "Open").empty());
}

// A port and a speed name neither a file nor a job, so the run ends with 200 like one without
// arguments, but its report still echoes the arguments.
TEST_F(WriterFixture, OptionsThatSelectNothingShowTheUsage) {
    EXPECT_EQ(RunBurnix({"-c2", "-b38400"}), 200);
    EXPECT_TRUE(Has(Text(), "Usage:BurnixWriter"));
    EXPECT_TRUE(Has(Text(), "  Version           00000800\n  Build             Build 08/30/2013\n"));
    EXPECT_TRUE(Has(Text(), "  argv[2]           \"-b38400\"\n"));
}

// A typo in a port or an unknown option ends the run before any port is
// opened, with a line naming the argument; help and version answer alone.
TEST_F(WriterFixture, RefusedArgumentsEndBeforeAnyPortIsOpened) {
    struct Case {
        std::vector<std::string> args;
        int32_t code;
        const char* line;
        bool usage;
    };
    // A malformed port or address gives 100 without the usage, and an unknown or malformed option
    // gives 200 with it. Some rows have a valid job such as -g1 or -t beside the bad value, which
    // must not save the run.
    const Case kCases[] = {
        {{"-c99", "fw.mot"}, 100, "  Bad serial port   -c99 (COM1 to COM63: -c1 to -c63)\n", false},
        {{"-cfoo", "fw.mot"}, 100, "  Bad serial port   -cfoo", false},
        {{"-c/dev/ttyUSB0", "-g1"}, 100, "  Bad serial port   -c/dev/ttyUSB0", false},
        {{"-e127.0.0.336", "fw.mot"}, 100, "  Bad IP address    -e127.0.0.336 (four decimal numbers 0 to 255", false},
        {{"-elocalhost", "-t"}, 100, "  Bad IP address    -elocalhost", false},
        {{"-u", "-up99", "fw.mot"}, 100, "  Bad USB port      -up99", false},
        {{"--hlep", "-c3", "fw.mot"}, 200, "  Unknown option    --hlep\n", true},
        {{"-c3", "-x", "fw.mot"}, 200, "  Unknown option    -x\n", true},
        {{"-upload0000:0000", "-c1", "fw.mot"}, 200, "  Bad upload option -upload0000:0000", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.front());
        // Without clearing both records, the usage text or an Open from an earlier row would count
        // against this one.
        MessageCapture::Clear();
        TRecordingTransport::Log().clear();
        EXPECT_EQ(RunBurnix(c.args), c.code);
        const std::string t = Text();
        EXPECT_TRUE(Has(t, c.line)) << t;
        EXPECT_EQ(Has(t, "Usage:BurnixWriter"), c.usage);
        EXPECT_TRUE(Has(t, "  Exit Code         " + std::to_string(c.code) + "\n")) << t;
        // Walks the whole range of kinds, since a refused -c argument must not lead to some other
        // port being opened either.
        for (int32_t kind = IF_COM; kind <= IF_LRS2; ++kind)
            EXPECT_TRUE(TRecordingTransport::Calls(kind, "Open").empty()) << kind;
    }
}

TEST_F(WriterFixture, HelpAndVersionAnswerAloneAndEndWithZero) {
    for (const char* help : {"-h", "--help", "-?"}) {
        SCOPED_TRACE(help);
        MessageCapture::Clear();
        TRecordingTransport::Log().clear();
        // Whatever else the line holds: nothing is parsed, opened or reported.
        EXPECT_EQ(RunBurnix({help, "-c3", "-bad", "fw.mot"}), 0);
        const std::string t = Text();
        EXPECT_TRUE(Has(t, "\n  Usage:BurnixWriter [options] <filename>\n  Options:\n"));
        EXPECT_TRUE(Has(t, "  -d40     Print Test\n"));
        EXPECT_FALSE(Has(t, "Exit Code"));
        EXPECT_FALSE(Has(t, "Can't open firmware file"));
        EXPECT_TRUE(TRecordingTransport::Calls(IF_COM, "Open").empty());
    }
    MessageCapture::Clear();
    // The option is found behind another one too, and the firmware file named after it is not
    // opened.
    EXPECT_EQ(RunBurnix({"-c3", "--version", "fw.mot"}), 0);
    EXPECT_TRUE(Has(Text(), std::string("burnix ") + QVLNK_VERSION_STRING + "\n  Version           00000800\n"));
    EXPECT_FALSE(Has(Text(), "Exit Code"));
    EXPECT_TRUE(TRecordingTransport::Calls(IF_COM, "Open").empty());
    // -h with a value keeps choosing the writing speed.
    MessageCapture::Clear();
    // Bare -h would end with 0; -h0 is an ordinary option, and with just a port beside it nothing
    // is selected, hence 200.
    EXPECT_EQ(RunBurnix({"-h0", "-c2"}), 200);
    EXPECT_TRUE(Has(Text(), "Exit Code         200"));
}

// The message callback takes no context argument, so the inner run's result is kept in a static
// that both the callback and the test can reach.
std::vector<int32_t>& Nested() {
    static std::vector<int32_t> v;
    return v;
}
void QVLNK_CALLBACK NestedRun(const char*) {
    // The result is stored after the inner run returns, so the empty check stops later messages of
    // the outer run from starting another one. It doesn't cover messages sent during the inner run
    // itself.
    if (Nested().empty()) Nested().push_back(RunBurnix({"-a"}));
}

TEST_F(WriterFixture, ASecondRunWhileOneIsActiveGets1000) {
    // The static outlives a test, and a value left from a repeated run would keep the callback
    // from starting its inner run.
    Nested().clear();
    SetMessageCallback(&NestedRun);
    EXPECT_EQ(RunBurnix({"-a"}), 0);
    SetMessageCallback(nullptr);
    // Comparing the whole vector proves both the code 1000 and that exactly one inner run took
    // place.
    EXPECT_EQ(Nested(), std::vector<int32_t>{1000});
    // And the flag is free again afterwards.
    EXPECT_EQ(RunBurnix({"-a"}), 0);
}

TEST_F(WriterFixture, FindPortEndsThroughTheReportAsZero) {
    EXPECT_EQ(RunBurnix({"-a"}), 0);
    EXPECT_TRUE(Has(Text(), "\n[Find Communication Port]\n"));
    EXPECT_TRUE(Has(Text(), "INFORMATION : Port Find was successful."));
    EXPECT_TRUE(Has(Text(), "  Exit Code         0\n"));
    MessageCapture::Clear();
    EXPECT_EQ(RunBurnix({"-r"}), 0);
    EXPECT_TRUE(Has(Text(), "\n[Find Remote Communication Port]\n"));
}

TEST_F(WriterFixture, PrintTestSendsItsTextAndReturnsWithoutReport) {
    EXPECT_EQ(RunBurnix({"-c2", "-d40"}), 0);
    // The 14 characters of the text are followed by its closing zero byte, so 15 bytes are sent.
    EXPECT_EQ(Port(IF_COM).written, (Bytes{'B', 'u', 'r', 'n', 'i', 'x', 'W', 'r', 'i', 't', 'e', 'r', ' ', '\n', 0}));
    EXPECT_FALSE(Has(Text(), "[Exit Messge]"));
    EXPECT_FALSE(Port(IF_COM).bOpen);
}

TEST_F(WriterFixture, NullTestBlocksByKind) {
    // Answers a 10-byte command whose fourth byte is A0 with three bytes and leaves other writes
    // unanswered. It captures nothing, so the same lambda serves both port kinds.
    auto modeIn = [](TScriptedTransport& t, const Bytes& cmd) {
        if (cmd.size() == 10 && cmd[3] == 0xA0) t.Queue({0x31, 0x81, 0x00});
    };
    Respond(IF_USB, modeIn);
    Respond(IF_COM, modeIn);
    // The digit after -d30 is the pause: -d305 reports a sleep of 5 ms.
    EXPECT_EQ(RunBurnix({"-u3", "-d305"}), 0);
    size_t blocks = 0;
    // Each comparison adds 0 or 1, which counts the 2048-byte writes and skips commands of other
    // sizes. 32 blocks make 65536 bytes.
    for (const TransportCall& c : TRecordingTransport::Calls(IF_USB, "Write")) blocks += c.arg == 2048;
    EXPECT_EQ(blocks, 32u);
    EXPECT_TRUE(Has(Text(), "\n[NULL TEST]\n  I/F               USB\n  Sleep             5 ms\n"));
    EXPECT_TRUE(Has(Text(), "  Time              "));
    EXPECT_FALSE(Has(Text(), "[Exit Messge]"));

    // A serial port takes two blocks.
    EXPECT_EQ(RunBurnix({"-c1", "-d30"}), 0);
    size_t serial = 0;
    for (const TransportCall& c : TRecordingTransport::Calls(IF_COM, "Write")) serial += c.arg == 2048;
    EXPECT_EQ(serial, 2u);
}

TEST_F(WriterFixture, DmaTestLogsWhatWasMeasured) {
    Respond(IF_COM, [](TScriptedTransport& t, const Bytes& cmd) {
        // Picks out the large transfers by size: 65539 is 65536 plus 3 bytes. Each gets one byte
        // back, which lets its time be measured.
        if (cmd.size() == 65539) t.Queue({0x20});
    });
    EXPECT_EQ(RunBurnix({"-d20"}), 0);
    std::string t = Text();
    EXPECT_TRUE(Has(t, "\n[DMA TEST]\n"));
    EXPECT_TRUE(Has(t, "  Normal            "));
    EXPECT_TRUE(Has(t, "  GS v0             "));
    // The serial write time-out for 19200 bps was handed to the port.
    bool sawDmaTimeouts = false;
    // One call with both values is enough, as the port may be set up several times. At ten bits a
    // byte, 65539 bytes take about 34 seconds at 19200 bps, which fits within 60000 ms.
    for (const TransportCall& c : TRecordingTransport::Calls(IF_COM, "SetCommSetting"))
        sawDmaTimeouts |= c.setting.WriteTimeoutConstant == 60000 && c.setting.ReadTimeoutConstant == 10;
    EXPECT_TRUE(sawDmaTimeouts);
    Bytes sent = Port(IF_COM).written;
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 6), (Bytes{'V', 'A', 'N', 'T', 'O', '\n'}));
}

TEST_F(WriterFixture, DmaTestWithoutFirstAnswerLeavesOutItsLines) {
    // Held by a shared pointer so that copies of the responder count together and the counter
    // lives as long as they do.
    auto transfers = std::make_shared<int>(0);
    Respond(IF_COM, [transfers](TScriptedTransport& t, const Bytes& cmd) {
        // The old count is compared: the first transfer sees 0 and stays unanswered, the second
        // sees 1 and gets its byte. The Normal line and the comparison that needs it are then left
        // out, while the GS v0 line remains.
        if (cmd.size() == 65539 && (*transfers)++ > 0) t.Queue({0x20});
    });
    EXPECT_EQ(RunBurnix({"-d20"}), 0);
    EXPECT_FALSE(Has(Text(), "  Normal  "));
    EXPECT_FALSE(Has(Text(), "Normal/GS v0"));
    EXPECT_TRUE(Has(Text(), "  GS v0             "));
}

TEST_F(WriterFixture, SelfTestPrint) {
    EXPECT_EQ(RunBurnix({"-t1"}), 0);   // 0x40000 leaves as 0
    // 23 bytes in all, a length the relay service check further down relies on.
    const Bytes expected{0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61,
                         0x00, 0x1D, 0x6A, 0x00, 0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x32};
    EXPECT_EQ(Port(IF_COM).written, expected);
    EXPECT_TRUE(Has(Text(), "INFORMATION : SelfTest print was successful."));
    EXPECT_TRUE(Has(Text(), "\n[Communication Port]\n  Serial Port       COM1\n  Baud Rate         19200 bps\n"));

    Port(IF_COM).nOpenResult = 0;
    EXPECT_EQ(RunBurnix({"-t1"}), 100);
    // Opening has to work again before the write limit can matter, or this run would end with 100
    // too. A limit of 10 cuts the 23 bytes short, which gives 400.
    Port(IF_COM).nOpenResult = 1;
    Port(IF_COM).nAcceptLimit = 10;
    EXPECT_EQ(RunBurnix({"-t1"}), 400);
}

TEST_F(WriterFixture, NetworkInformationPrint) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvlnk-netinfo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    std::filesystem::path ini = dir / "net.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // burnix reads it. The values test that the other section is ignored, that blanks and quotes
    // are stripped, and that the missing gateway prints as empty.
    std::ofstream(ini) << "; settings\n[Other]\nIPAddress=1.1.1.1\n[networkbasicinfo]\n"
                          "  IPAddress = 127.0.0.5 \nSubnetMask=255.0.0.0\nLocation=\"Shop 1\"\nAdminName=Ann\n";
    EXPECT_EQ(RunBurnix({"-t2" + ini.string()}), 0);
    // Skips the 16 bytes sent ahead of the text. Fewer bytes than that would make the iterator
    // invalid.
    std::string sent(Port(IF_COM).written.begin() + 16, Port(IF_COM).written.end());
    EXPECT_EQ(sent,
              "IP Address    :127.0.0.5\nSubnet Mask   :255.0.0.0\nGateway       :\nLocation      :Shop 1\n"
              "Administrator :Ann\n\n\n\n\n\n\n\n\n\n\n");
    std::filesystem::remove_all(dir);
}

TEST_F(WriterFixture, PortDescriptionsAndServiceChecks) {
    {
        // The printer-class port is held by the port-handler middleware.
        setenv("QVLNK_SERVICE_VantoOrvel", "1", 1);
        EXPECT_EQ(RunBurnix({"-up2", "-g1"}), 100);
        // Unset straight after the run, since the setting would otherwise reach every later run in
        // this process.
        unsetenv("QVLNK_SERVICE_VantoOrvel");
        EXPECT_TRUE(Port(IF_USBPRN).written.empty());
        EXPECT_TRUE(Has(Text(), "  USB PrinterClass  USB002\n"));
    }
    {
        // With the relay service running a port-handler port is a relay-service port.
        MessageCapture::Clear();
        setenv("QVLNK_SERVICE_VANTO_Line_Relay_Service", "1", 1);
        EXPECT_EQ(RunBurnix({"-ph3", "-t1"}), 0);
        unsetenv("QVLNK_SERVICE_VANTO_Line_Relay_Service");
        EXPECT_TRUE(Has(Text(), "  Line Relay Svc 003\n"));
        EXPECT_FALSE(Has(Text(), "PortHandler Port"));
        // The full self-test sequence must arrive at the relay service kind, though the option
        // named a port-handler port.
        EXPECT_EQ(Port(IF_LRS).written.size(), 23u);
    }
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"-l10", "-t1"}, "  Parallel Port     QVLPT1\n"},
        {{"-l11", "-t1"}, "  Parallel Port     QVLPT1\n"},
        {{"-l3", "-t1"}, "  Parallel Port     LPT3\n"},
        {{"-l20", "-t1"}, "  Parallel Port     RDX_LPT1\n"},
        {{"-u7", "-t1"}, "  USB Port          QVUSB007\n"},
        {{"-e127.20.0.9", "-t1"}, "  Ethernet Port     127.20.0.9\n"},
        {{"-py12", "-t1"}, "  PortHandler PortR 012\n"},
        {{"-c2", "-b115200", "-pe", "-n0", "-t1"},
         "  Serial Port       COM2\n  Baud Rate         115200 bps\n  Parity Bits       EvenParity\n"},
    };
    for (const auto& c : cases) {
        MessageCapture::Clear();
        // The exit code is ignored on purpose: each row checks how the port is described.
        RunBurnix(c.args);
        EXPECT_TRUE(Has(Text(), c.line)) << c.line;
    }
    // -l10 and -l11 both open index 10.
    EXPECT_EQ(TRecordingTransport::Calls(IF_LPT, "Open").size(), 4u);
}

// With -d50 alone there is nothing to parse and the run ends with 0, while a file that can't be
// opened gives 200.
TEST_F(WriterFixture, ParseOnlyMode) {
    EXPECT_EQ(RunBurnix({"-d50"}), 0);
    EXPECT_EQ(RunBurnix({"-d50", "/nonexistent/firmware.mot"}), 200);
    EXPECT_TRUE(Has(Text(), "  Exit Code         200\n"));
}

TEST_F(WriterFixture, HistoryFileWhenASettingNamesIt) {
    char tmpl[] = "/tmp/qvlnk-history-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::filesystem::path file = dir / "BurnixWriter.csv";
    setenv("QVLNK_HISTORY_FILE", file.c_str(), 1);
    // Three runs in order: this one writes a line, the next removes the file, and the third starts
    // it anew. The single line found at the end therefore belongs to the third.
    EXPECT_EQ(RunBurnix({"-a"}), 0);
    EXPECT_EQ(RunBurnix({"-d10", "-a"}), 0);   // -d10 closes it and removes it
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(RunBurnix({"-a"}), 0);
    unsetenv("QVLNK_HISTORY_FILE");
    std::ifstream in(file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Matched up to the hours, because the rest of the time varies from run to run.
    EXPECT_TRUE(Has(line, ",ErrorCode:0,TotalTime:00:")) << line;
    // The port name is empty because -a was given without a port.
    EXPECT_TRUE(Has(line, ",INFORMATION : Port Find was successful.,PortName:,")) << line;
    EXPECT_FALSE(std::getline(in, line));
    std::filesystem::remove_all(dir);
}

}  // namespace

#include "flashwriter/option_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "comm/qvcomm.h"
#include "comm/recording_transport.h"
#include "support/debug.h"

namespace {

// The request parsed from args and applied, as the writer's run does.
struct Parsed {
    TQVComm comm;
    TDebug debug;
    WRITER_REQUEST request;
    const BURNIX_OPTIONS& options = request.Options;
    const std::vector<std::string>& files = request.Files;
    HISTORY_FILE history;

    explicit Parsed(const std::vector<std::string>& args) {
        comm.pDebug = &debug;
        TOptionParser parser(request);
        std::vector<const char*> argv{"burnix"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        parser.Parse(static_cast<int>(argv.size()), argv.data());
        ApplyWriterRequest(request, comm, debug, history);
    }
};

// The check gets the state after the whole line was parsed, so the order of the arguments is part
// of the case: a later option can override an earlier one.
struct Case {
    std::vector<std::string> args;
    std::function<void(const Parsed&)> check;
};

using V = std::vector<std::string>;

// A check covers just the fields it names. Option letters are accepted in either case, which is
// why some rows use capitals.
const Case kCases[] = {
    // Baud: the first two digits after b; short or unknown forms give 19200.
    {V{"-bx"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.BaudRate, 4); }},
    {V{"-b1"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.BaudRate, 4); }},
    {V{"-b115200"}, [](const Parsed& p) {
         // BaudRate is an index into a list of speeds and not the speed: "11" gives 7, while "12"
         // gives 0. The same index is stored as the saved rate.
         EXPECT_EQ(p.comm.Setting.BaudRate, 7);
         EXPECT_EQ(p.comm.nSavedBaudRate, 7);
     }},
    {V{"-b12"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.BaudRate, 0); }},
    {V{"-B38400"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.BaudRate, 5); }},
    {V{"-b9999"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.BaudRate, 4); }},
    // Serial ports 1..63; the kind becomes serial.
    {V{"-e", "-c1"}, [](const Parsed& p) {
         // The port number is stored from zero, so COM1 is 0, and -c takes the kind back from the
         // -e before it.
         EXPECT_EQ(p.comm.Setting.ComPort, 0);
         EXPECT_EQ(p.comm.Setting.IF, IF_COM);
     }},
    {V{"-c63"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.ComPort, 62); }},
    {V{"-c2", "-C3"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.ComPort, 2); }},
    {V{"-c007"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.ComPort, 6); }},
    // Parallel: -l10 and -l11 give indexes 9 and 10 (both QVLPT1 once described).
    {V{"-l10"}, [](const Parsed& p) {
         EXPECT_EQ(p.comm.Setting.LptPort, 9);
         EXPECT_EQ(p.comm.Setting.IF, IF_LPT);
     }},
    {V{"-l11"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.LptPort, 10); }},
    // Ethernet: with a middleware port the address goes with it.
    {V{"-ph3", "-e10.0.0.5"}, [](const Parsed& p) {
         // The -e after -ph3 fills in the address but leaves the kind at IF_PH. The middleware
         // number is stored as typed, 3 and not 2, unlike the number of -c.
         EXPECT_EQ(p.comm.Setting.IF, IF_PH);
         EXPECT_EQ(p.comm.Setting.ComPort, 3);
         EXPECT_EQ(p.comm.Setting.Synchro, 1);
         EXPECT_EQ(std::vector<int>(p.comm.Setting.IP, p.comm.Setting.IP + 4), (std::vector<int>{10, 0, 0, 5}));
     }},
    {V{"-e10.0.0.5"}, [](const Parsed& p) {
         // Without a middleware port before it, the same argument selects the network kind.
         EXPECT_EQ(p.comm.Setting.IF, IF_NET);
         EXPECT_EQ(std::vector<int>(p.comm.Setting.IP, p.comm.Setting.IP + 4), (std::vector<int>{10, 0, 0, 5}));
     }},
    {V{"-e127.0.0.9", "-e"}, [](const Parsed& p) {
         EXPECT_EQ(p.comm.Setting.IF, IF_NET);
         EXPECT_EQ(std::vector<int>(p.comm.Setting.IP, p.comm.Setting.IP + 4),
                   (std::vector<int>{192, 168, 192, 168}));
     }},
    {V{"-e127.000.0.255"}, [](const Parsed& p) {
         // Leading zeros are allowed and change nothing, and 255 is the highest byte taken.
         EXPECT_EQ(std::vector<int>(p.comm.Setting.IP, p.comm.Setting.IP + 4), (std::vector<int>{127, 0, 0, 255}));
     }},
    // -f: quotes are removed only in pairs.
    {V{"-f\"my file.mot\""}, [](const Parsed& p) { EXPECT_EQ(p.files, V{"my file.mot"}); }},
    {V{"-f\"open.mot"}, [](const Parsed& p) { EXPECT_TRUE(p.files.empty()); }},
    {V{"-f"}, [](const Parsed& p) { EXPECT_TRUE(p.files.empty()); }},
    {V{"-fboot.mot", "main.mot"}, [](const Parsed& p) { EXPECT_EQ(p.files, (V{"boot.mot", "main.mot"})); }},
    // Short or dash-less arguments are file names.
    {V{"-", "x", "-c2"}, [](const Parsed& p) {
         // File names do not end the options: the -c2 behind them is still applied.
         EXPECT_EQ(p.files, (V{"-", "x"}));
         EXPECT_EQ(p.comm.Setting.IF, IF_COM);
         EXPECT_EQ(p.comm.Setting.ComPort, 1);
     }},
    // Debug level.
    {V{"-q05"}, [](const Parsed& p) { EXPECT_EQ(p.debug.GetLevel(), 5); }},
    {V{"-q9"}, [](const Parsed& p) { EXPECT_EQ(p.debug.GetLevel(), 10); }},
    {V{"-q0"}, [](const Parsed& p) { EXPECT_EQ(p.debug.GetLevel(), 0); }},
    {V{"-q2"}, [](const Parsed& p) { EXPECT_EQ(p.debug.GetLevel(), 20); }},
    {V{"-q3"}, [](const Parsed& p) { EXPECT_EQ(p.debug.GetLevel(), 30); }},
    {V{"-q"}, [](const Parsed& p) { EXPECT_EQ(p.debug.GetLevel(), 10); }},
    // Upload: exactly 24 characters, hex on both sides of the colon.
    {V{"-upload00000000:00010000", "-c1", "flash.mot"}, [](const Parsed& p) {
         // The 24 characters are 7 for "-upload", 8 for the address, 1 for the colon and 8 for the
         // length. A port option after it still chooses the connection.
         EXPECT_EQ(p.options.fUpload, 1);
         EXPECT_EQ(p.options.ulUploadAddress, 0u);
         EXPECT_EQ(p.options.ulUploadLength, 0x10000u);
         EXPECT_EQ(p.comm.Setting.IF, IF_COM);
         EXPECT_EQ(p.comm.Setting.ComPort, 0);
         EXPECT_EQ(p.files, V{"flash.mot"});
     }},
    {V{"-UPLOAD1234abCD:0000FFFF"}, [](const Parsed& p) {
         EXPECT_EQ(p.options.fUpload, 1);
         EXPECT_EQ(p.options.ulUploadAddress, 0x1234ABCDu);
         EXPECT_EQ(p.options.ulUploadLength, 0xFFFFu);
         // With no port given, an upload moves the kind from the serial default set in Parsed to
         // the USB printer class, port 0.
         EXPECT_EQ(p.comm.Setting.IF, IF_USBPRN);
         EXPECT_EQ(p.comm.Setting.UsbPort, 0);
     }},
    // USB ports.
    {V{"-u5"}, [](const Parsed& p) {
         // USB numbers are stored as typed, so 5 stays 5; only -c and -l count down by one.
         EXPECT_EQ(p.comm.Setting.IF, IF_USB);
         EXPECT_EQ(p.comm.Setting.UsbPort, 5);
     }},
    {V{"-UP7"}, [](const Parsed& p) {
         EXPECT_EQ(p.comm.Setting.IF, IF_USBPRN);
         EXPECT_EQ(p.comm.Setting.UsbPort, 7);
     }},
    {V{"-u63", "-up"}, [](const Parsed& p) {
         EXPECT_EQ(p.comm.Setting.IF, IF_USBPRN);
         // A bare -up resets the port, so the 63 of the earlier -u does not linger.
         EXPECT_EQ(p.comm.Setting.UsbPort, 0);
     }},
    // Parity and the middleware ports.
    {V{"-pe"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.Parity, 2); }},
    {V{"-pO"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.Parity, 1); }},
    {V{"-pe", "-px"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.Parity, 0); }},
    {V{"-pz200"}, [](const Parsed& p) {
         EXPECT_EQ(p.comm.Setting.IF, IF_LRS2);
         EXPECT_EQ(p.comm.Setting.ComPort, 200);   // the middleware's number, unchecked
     }},
    {V{"-pc1"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.IF, IF_LRS); }},
    {V{"-py4"}, [](const Parsed& p) { EXPECT_EQ(p.comm.Setting.IF, IF_PH2); }},
    // Switches into the manager.
    {V{"-h0", "-n0", "-d2", "-d3"}, [](const Parsed& p) {
         // The digit of -h says whether high speed is wanted, so -h0 sets fLowSpeed to 1, while
         // -n0 clears its flag directly.
         EXPECT_EQ(p.comm.fLowSpeed, 1);
         EXPECT_EQ(p.comm.fNegotiation, 0);
         EXPECT_EQ(p.comm.fNoInfo03Check, 1);
         EXPECT_EQ(p.comm.fNoPrinterIDCheck, 1);
     }},
    {V{"-h0", "-h1", "-n0", "-n"}, [](const Parsed& p) {
         // The last one wins, and a bare -n means the same as switching negotiation on.
         EXPECT_EQ(p.comm.fLowSpeed, 0);
         EXPECT_EQ(p.comm.fNegotiation, 1);
     }},
    // Run switches.
    {V{"-d0", "-d1", "-d4", "-d20", "-d40", "-d50", "-a", "-r"}, [](const Parsed& p) {
         // Given together on purpose: each of these switches must keep its flag when the others
         // follow.
         EXPECT_EQ(p.options.fAllWrite, 1);
         EXPECT_EQ(p.options.fNormalFile, 1);
         EXPECT_EQ(p.options.fAllTypes, 1);
         EXPECT_EQ(p.options.fDmaTest, 1);
         EXPECT_EQ(p.options.fPrintTest, 1);
         EXPECT_EQ(p.options.fParseOnly, 1);
         EXPECT_EQ(p.options.fFindPort, 1);
         EXPECT_EQ(p.options.fFindRemotePort, 1);
     }},
    {V{"-d30"}, [](const Parsed& p) {
         // Digits after -d30 are the pause, so -d30250 in the next row gives 250; with none it is
         // 0.
         EXPECT_EQ(p.options.fNullTest, 1);
         EXPECT_EQ(p.options.nNullTestSleep, 0);
     }},
    {V{"-d30250"}, [](const Parsed& p) { EXPECT_EQ(p.options.nNullTestSleep, 250); }},
    {V{"-d5", "-d99", "-d1x"}, [](const Parsed& p) {
         // Numbers without a meaning leave no trace, and -d1x must not pass for -d1, which would
         // set fNormalFile.
         EXPECT_EQ(p.options.fNormalFile, 0);
         EXPECT_EQ(p.debug.nTraceMode, 0);
     }},
    // Trace display modes.
    {V{"-d12"}, [](const Parsed& p) { EXPECT_EQ(p.debug.nTraceMode, 1); }},
    {V{"-d15"}, [](const Parsed& p) {
         // This includes the trace mode of -d12 and adds the flag that leaves out file text.
         EXPECT_EQ(p.debug.nTraceMode, 1);
         EXPECT_EQ(p.debug.bNoFileText, 1);
     }},
    {V{"-d16"}, [](const Parsed& p) { EXPECT_EQ(p.debug.bNoFileTrace, 1); }},
    {V{"-d17"}, [](const Parsed& p) {
         // The second trace mode also turns the step progress off.
         EXPECT_EQ(p.debug.nTraceMode, 2);
         EXPECT_EQ(p.comm.fStepProgress, 0);
     }},
    // Tests and information.
    {V{"-t"}, [](const Parsed& p) { EXPECT_EQ(p.options.fCommTest, 1); }},
    {V{"-t", "-t1"}, [](const Parsed& p) {
         EXPECT_EQ(p.options.fSelfTestPrint, 1);
         // The numbered tests replace the plain -t given before them instead of running beside it.
         EXPECT_EQ(p.options.fCommTest, 0);
     }},
    {V{"-t", "-t2net.ini"}, [](const Parsed& p) {
         EXPECT_EQ(p.options.fNetworkInfoPrint, 1);
         // Whatever follows the 2 is taken as the file name, and it goes into the options, not
         // into the list of files.
         EXPECT_EQ(p.options.szNetworkInfoFile, "net.ini");
         EXPECT_EQ(p.options.fCommTest, 0);
     }},
    {V{"-g1"}, [](const Parsed& p) {
         EXPECT_EQ(p.options.fGetInfo, 1);
         EXPECT_EQ(p.options.fGetBak, 0);
     }},
    {V{"-g2"}, [](const Parsed& p) {
         // The digit 2 starts nothing here; above all it must not be taken for a backup name, as
         // other text after -g is.
         EXPECT_EQ(p.options.fGetInfo, 0);
         EXPECT_EQ(p.options.fGetBak, 0);
     }},
    {V{"-gsaved.bak"}, [](const Parsed& p) {
         EXPECT_EQ(p.options.fGetBak, 1);
         // The name after -g must stay out of the list of files.
         EXPECT_TRUE(p.files.empty());
     }},
};

TEST(OptionParser, TableOfOptions) {
    // Must exist before the first Parsed, since a case with a bare -u would otherwise reach for a
    // real port.
    RecordingFactoryScope transports;
    for (const Case& c : kCases) {
        std::string joined;
        // Names the failing command line, as all rows share the same few lines of checking code.
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Parsed p(c.args);
        c.check(p);
    }
}

// Arguments the tool cannot be sure of: a wrong port from a typo must never
// become another port (COM1 or a wrapped address byte), so one refused
// argument keeps the whole line from being applied.
TEST(OptionParser, RefusesPortsAddressesAndUnknownOptionsAndAppliesNothing) {
    RecordingFactoryScope transports;
    struct Refused {
        V args;
        ARG_REFUSAL why;
        const char* arg;
    };
    const Refused kRefused[] = {
        {V{"-c99"}, ARG_REFUSAL::SerialPort, "-c99"},
        {V{"-cfoo"}, ARG_REFUSAL::SerialPort, "-cfoo"},
        {V{"-c/dev/ttyUSB0"}, ARG_REFUSAL::SerialPort, "-c/dev/ttyUSB0"},
        {V{"-c0"}, ARG_REFUSAL::SerialPort, "-c0"},
        {V{"-c64"}, ARG_REFUSAL::SerialPort, "-c64"},
        {V{"-c"}, ARG_REFUSAL::SerialPort, "-c"},
        {V{"-c3x"}, ARG_REFUSAL::SerialPort, "-c3x"},
        {V{"-c99999999999999999999"}, ARG_REFUSAL::SerialPort, "-c99999999999999999999"},
        {V{"-l0"}, ARG_REFUSAL::ParallelPort, "-l0"},
        {V{"-lpt1"}, ARG_REFUSAL::ParallelPort, "-lpt1"},
        {V{"-u64"}, ARG_REFUSAL::UsbPort, "-u64"},
        {V{"-ux"}, ARG_REFUSAL::UsbPort, "-ux"},
        {V{"-up1a"}, ARG_REFUSAL::UsbPort, "-up1a"},
        {V{"-ph3x"}, ARG_REFUSAL::MiddlewarePort, "-ph3x"},
        {V{"-pzfoo"}, ARG_REFUSAL::MiddlewarePort, "-pzfoo"},
        {V{"-e127.0.0.336"}, ARG_REFUSAL::IpAddress, "-e127.0.0.336"},
        {V{"-elocalhost"}, ARG_REFUSAL::IpAddress, "-elocalhost"},
        {V{"-e127.0.0"}, ARG_REFUSAL::IpAddress, "-e127.0.0"},
        {V{"-e127.0.0.1.5"}, ARG_REFUSAL::IpAddress, "-e127.0.0.1.5"},
        {V{"-e1234.5.300"}, ARG_REFUSAL::IpAddress, "-e1234.5.300"},
        {V{"-e127..0.1"}, ARG_REFUSAL::IpAddress, "-e127..0.1"},
        {V{"-e-1.0.0.1"}, ARG_REFUSAL::IpAddress, "-e-1.0.0.1"},
        {V{"-upload0000000:00010000"}, ARG_REFUSAL::UploadForm, "-upload0000000:00010000"},
        {V{"-upload0000000G:00010000"}, ARG_REFUSAL::UploadForm, "-upload0000000G:00010000"},
        {V{"-upload00000000-00010000"}, ARG_REFUSAL::UploadForm, "-upload00000000-00010000"},
        {V{"-x"}, ARG_REFUSAL::UnknownOption, "-x"},
        {V{"-9"}, ARG_REFUSAL::UnknownOption, "-9"},
        {V{"-zzz"}, ARG_REFUSAL::UnknownOption, "-zzz"},
        {V{"--help2"}, ARG_REFUSAL::UnknownOption, "--help2"},
        // The first refused one is named; the good ones before it are not applied.
        {V{"-c2", "-e10.0.0.5", "-k", "-c77"}, ARG_REFUSAL::UnknownOption, "-k"},
        {V{"-d1", "-c2", "-e10.0.0.500"}, ARG_REFUSAL::IpAddress, "-e10.0.0.500"},
    };
    for (const Refused& c : kRefused) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        TQVComm comm;
        TDebug debug;
        comm.pDebug = &debug;
        const COMM_SETTING before = comm.Setting;
        WRITER_REQUEST request;
        TOptionParser parser(request);
        std::vector<const char*> argv{"burnix"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        parser.Parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(parser.Refusal(), c.why);
        EXPECT_EQ(parser.RefusedArgument(), c.arg);
        EXPECT_EQ(std::memcmp(&before, &comm.Setting, sizeof before), 0);
        EXPECT_EQ(request.Options.fNormalFile, 0);
        EXPECT_TRUE(request.Files.empty());
    }
    EXPECT_TRUE(TRecordingTransport::Calls(IF_COM, "Open").empty());
    EXPECT_TRUE(TRecordingTransport::Calls(IF_NET, "Open").empty());
}

TEST(OptionParser, BareUsbFallsBackToPrinterClassWhenVendorPortDoesNotOpen) {
    RecordingFactoryScope transports;
    {
        // The block ends the first run's objects before the port is made to fail for the second.
        Parsed p(V{"-u"});
        EXPECT_EQ(p.comm.Setting.IF, IF_USB);   // the recording transport opens
        EXPECT_EQ(TRecordingTransport::Calls(IF_USB, "Open").size(), 1u);
    }
    // From here on the recording transport refuses to open this kind, as if no such device were
    // connected.
    TRecordingTransport::Missing().insert(IF_USB);
    Parsed q(V{"-u"});
    EXPECT_EQ(q.comm.Setting.IF, IF_USBPRN);
    EXPECT_EQ(q.comm.Setting.UsbPort, 0);
}

TEST(OptionParser, StopHistoryClosesAndRemovesOnlyTheHistoryFile) {
    RecordingFactoryScope transports;
    char path[] = "/tmp/qvlnk-history-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    TQVComm comm;
    TDebug debug;
    HISTORY_FILE history{std::fopen(path, "a"), path};
    ASSERT_NE(history.fp, nullptr);
    WRITER_REQUEST request;
    TOptionParser parser(request);
    parser.ParseArgument("-d10");
    EXPECT_NE(history.fp, nullptr);   // parsing touches no file
    ApplyWriterRequest(request, comm, debug, history);
    EXPECT_EQ(history.fp, nullptr);
    EXPECT_NE(access(path, F_OK), 0);
    ApplyWriterRequest(request, comm, debug, history);   // nothing open any more: nothing happens
    EXPECT_EQ(history.fp, nullptr);
}

}  // namespace

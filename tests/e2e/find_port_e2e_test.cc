// burnix -a and -r as a user runs them: the listing of mapped serial and
// parallel ports, the maker's USB devices and the middleware's ports (the
// stub middleware, set up through its environment for the child process).
// The Ethernet step ends by its time-out here: no Ethernet port is open.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "comm/qvcomm.h"
#include "e2e/serial_sim_fixture.h"
#include "program_run.h"
#include "support/debug.h"
#include "transports/middleware_api.h"
#include "transports/ph_lrs_stub_fixture.h"

namespace {

using qvtest::DeviceMap;
using qvtest::LibraryTree;
using qvtest::ScopedEnv;

using qvtest::BurnixPath;

// Runs burnix with one option; its console text and exit code.
std::string RunBurnix(const std::string& option, int* exitCode) {
    std::string text;
    *exitCode = qvtest::RunCommand(BurnixPath().string() + " " + option + " 2>/dev/null", &text);
    return text;
}

// A socket file standing for a device endpoint: the maker's USB driver's
// (a folder with a QV socket) or a printer-class test device.
bool MakeSocketFile(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);   // the socket file stays: enough for the listing
    return ok;
}

bool MakeUsbDevice(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return MakeSocketFile((folder / "QV").string());
}

class FindPortE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(BurnixPath())) GTEST_SKIP() << "burnix not built";
        map.Add("COM1", "/dev/qvlnk-test-com1a");
        map.Add("COM1", "/dev/qvlnk-test-com1b");
        map.Add("LPT1", "/dev/qvlnk-test-lp0");
        map.Add("QVLPT2", "/dev/qvlnk-test-qvlpt2");
        ASSERT_TRUE(MakeUsbDevice(map.Dir() / "usb" / "QVUSB000"));
        std::filesystem::create_directories(map.Dir() / "usbprn");
        ASSERT_TRUE(MakeSocketFile((map.Dir() / "usbprn" / "prn0").string()));
        const std::string stub = qvtest::StubLibraryPath("port_handler");
        const std::string relay = qvtest::StubLibraryPath("relay_service");
        ASSERT_TRUE(std::filesystem::exists(stub) && std::filesystem::exists(relay));
        tree.Link("VANTO/Orvel/libOrvel.so", stub);
        tree.Link("VANTO/LineRelayService/libLRSIF.so", relay);
        tree.Link("VANTO/LineRelayService/libPortConfig.so", relay);
    }

    DeviceMap map;
    LibraryTree tree;
    LibraryTree emptyInstall;   // no second-generation middleware
    ScopedEnv loopback{"QVLNK_LOOPBACK_ONLY", "1"};
    ScopedEnv usbDir{"QVLNK_QVUSB_DIR", (map.Dir() / "usb").c_str()};
    ScopedEnv usbPrnDir{"QVLNK_USBPRN_DIR", (map.Dir() / "usbprn").c_str()};
    ScopedEnv byName{qvmw::kSettingPhLibrary, "libqvlnk-test-absent.so"};
    ScopedEnv programFiles{qvmw::kSettingProgramFilesDir, tree.Dir().c_str()};
    ScopedEnv install{qvmw::kSettingOrvelInstallLocation, emptyInstall.Dir().c_str()};
    ScopedEnv phPorts{"QVSTUB_PORT_HANDLER_SETUP",
                      "port RDXPRT001 USB -;prop RDXPRT001 PortName USB001;prop RDXPRT001 ModelName QV-T90"};
    ScopedEnv lrsPorts{"QVSTUB_RELAY_SERVICE_SETUP",
                       "port RDXPRT002 COM -;prop RDXPRT002 text1 COM2;prop RDXPRT002 text4 QV-S"};
};

TEST_F(FindPortE2e, FindPortListsEveryLocalPortAndTheMiddlewarePorts) {
    int code = -1;
    std::string text = RunBurnix("-a", &code);
    EXPECT_EQ(code, 0);   // 0x10000, low 16 bits
    const std::string lines =
        "\n[Find Communication Port]\n"
        "  Serial Port       COM1\t\t/dev/qvlnk-test-com1a\n"
        "  Serial Port       COM1\t\t/dev/qvlnk-test-com1b\n"
        "  Parallel Port     LPT1\t\t/dev/qvlnk-test-lp0\n"
        "  Parallel Port     QVLPT2\t\t/dev/qvlnk-test-qvlpt2\n"
        "  USB Port          QVUSB000\t\t" + (map.Dir() / "usb" / "QVUSB000").string() + "\n"
        "  USB Port          USB000\t\t" + (map.Dir() / "usbprn" / "prn0").string() + "\n"
        "  LRS Port          RDXPRT002    COM    COM2  QV-S\n";
    EXPECT_NE(text.find(lines), std::string::npos) << text;
    // The port handler lists only into the log's stream, which burnix never
    // opens.
    EXPECT_EQ(text.find("PortHandler"), std::string::npos);
}

TEST_F(FindPortE2e, FindRemotePortListsOnlyTheRelayServicePorts) {
    int code = -1;
    std::string text = RunBurnix("-r", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find("\n[Find Remote Communication Port]\n"
                        "  LRS Port          RDXPRT002    COM    COM2  QV-S\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Serial Port"), std::string::npos);
    EXPECT_EQ(text.find("PortHandler"), std::string::npos);   // without a stream it lists nothing
}

// With a log stream set (burnix never sets one) the port handler lists
// into it too, and the Ethernet step becomes a discovery whose printers are
// listed there.
TEST_F(FindPortE2e, WithALogStreamMiddlewareAndDiscoveredPrintersGoIntoIt) {
    qvtest::Stub ph("port_handler");
    qvtest::Stub lrs("relay_service");
    ph.Control("port RDXPRT001 USB -");
    ph.Control("prop RDXPRT001 PortName USB001");
    lrs.Control("port RDXPRT002 COM -");
    lrs.Control("prop RDXPRT002 text1 COM2");
    lrs.Control("prop RDXPRT002 text4 QV-S");
    const uint16_t probePort = qvtest::ProbePort();
    ScopedEnv to("QVLNK_BROADCAST_ADDRESS", "127.255.255.255");
    ScopedEnv port("QVLNK_BROADCAST_PORT", std::to_string(probePort).c_str());
    const std::string address = "127.50." + std::to_string(1 + ::getpid() % 200) + ".40";
    qvtest::NetSimPrinter printer(address, probePort);
    ASSERT_TRUE(printer.started);

    TDebug debug;
    debug.fpLog = std::tmpfile();
    ASSERT_NE(debug.fpLog, nullptr);
    {
        TQVComm comm;
        comm.pDebug = &debug;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(comm.FindPort(), 1);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(comm.NetInfo.fpList, debug.fpLog);
    }
    const std::string text = qvtest::StreamText(debug.fpLog);
    EXPECT_NE(text.find("  Serial Port       COM1\t\t/dev/qvlnk-test-com1a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  PortHandler pipe  RDXPRT001    USB    USB001  QV-SIM\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    COM    COM2  QV-S\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Ethernet Port     " + address + "   "), std::string::npos) << text;
}

}  // namespace

// Every transport kind tells why it could not open: a refused, absent or
// forbidden device leaves its reason, with the OS's text, in the manager's
// debug log (level 20) and in LastReason(), and the manager can tell a
// missing or forbidden device from a busy one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "comm/qvcomm.h"
#include "e2e/serial_sim_fixture.h"
#include "net_sim_fixture.h"
#include "support/debug.h"
#include "usb_sim_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// A manager with the exports' log level whose debug log is a temporary file.
struct LoggedManager {
    LoggedManager() {
        debug.SetLevel(30);
        debug.fpLog = std::tmpfile();
        comm.pDebug = &debug;
    }
    std::string Log() {
        std::fflush(debug.fpLog);
        std::rewind(debug.fpLog);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, debug.fpLog)) > 0) text.append(buf, n);
        std::fseek(debug.fpLog, 0, SEEK_END);
        return text;
    }
    // Opens kind `s.IF` with s and checks the reason: in LastReason, in the
    // log as "  <kind>: <reason>\n", and containing `want`.
    void ExpectOpenFails(COMM_SETTING s, const char* kind, const std::string& want) {
        comm.Setting = s;
        comm.SetDefaultTimeouts();
        comm.Setting = s;
        EXPECT_NE(comm.Open(), 1);
        const std::string reason = comm.LastReason();
        EXPECT_NE(reason.find(want), std::string::npos) << "reason: " << reason << "\nwanted: " << want;
        const std::string log = Log();
        EXPECT_NE(log.find(std::string("  ") + kind + ": " + reason + "\n"), std::string::npos) << log;
    }
    TDebug debug;
    TQVComm comm;
};

// Runs f as a user whom the device's rights shut out. Root, whom no rights
// stop, becomes nobody for the call (the test runs alone in its process).
void AsOutsider(const std::function<void()>& f) {
    if (::geteuid() != 0) {
        f();
        return;
    }
    ASSERT_EQ(::seteuid(kNobody), 0) << std::strerror(errno);
    f();
    ASSERT_EQ(::seteuid(0), 0) << std::strerror(errno);
}

// Takes every right away from path and lets anyone through the folders
// above it, up to (not above) top.
void ShutOut(const fs::path& path, const fs::path& top) {
    ASSERT_EQ(::chmod(path.c_str(), 0), 0) << path << ": " << std::strerror(errno);
    for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
        if (p == top || p == p.parent_path()) break;
    }
}

std::string OsText(int code) { return std::strerror(code); }

COMM_SETTING KindSetting(int32_t kind) {
    COMM_SETTING s{};
    s.IF = kind;
    s.Synchro = 1;
    s.BaudRate = 4;
    s.ByteSize = 8;
    return s;
}

// Serial and parallel ports: a name mapped to nothing there, and to a
// device the user may not open.
struct PortCase {
    int32_t kind;
    const char* name;
    const char* logKind;
    const char* accessHint;  // what a refused device's reason says grants it
};
constexpr PortCase kPortCases[] = {
    {IF_COM, "COM1", "Serial", " (add the user to group dialout, or install the udev rules 60-qvlnk.rules)"},
    {IF_LPT, "LPT1", "Parallel", " (add the user to group lp, or install the udev rules 60-qvlnk.rules)"}};

TEST(FailureReason, SerialAndParallelPortsNameTheMissingDevice) {
    for (const PortCase& c : kPortCases) {
        SCOPED_TRACE(c.name);
        qvtest::DeviceMap map;
        const std::string path = (map.Dir() / "no-such-device").string();
        map.Add(c.name, path);
        LoggedManager m;
        m.ExpectOpenFails(KindSetting(c.kind), c.logKind, "open " + path + ": " + OsText(ENOENT));
        EXPECT_TRUE(m.comm.LastOpenMissing());
        EXPECT_FALSE(m.comm.LastOpenForbidden());
        EXPECT_EQ(m.comm.LastFailure().code, ENOENT);
        EXPECT_EQ(m.comm.LastFailure().object, path);
        EXPECT_EQ(m.comm.LastReason().find("udev"), std::string::npos) << m.comm.LastReason();
    }
}

TEST(FailureReason, SerialAndParallelPortsNameTheForbiddenDevice) {
    for (const PortCase& c : kPortCases) {
        SCOPED_TRACE(c.name);
        qvtest::DeviceMap map;
        const fs::path path = map.Dir() / "forbidden-device";
        std::ofstream(path) << "";
        map.Add(c.name, path.string());
        ShutOut(path, map.Dir());
        ::chmod((map.Dir() / "devices.map").c_str(), 0644);
        LoggedManager m;
        AsOutsider([&] {
            m.ExpectOpenFails(KindSetting(c.kind), c.logKind,
                              "open " + path.string() + ": " + OsText(EACCES) + c.accessHint);
        });
        EXPECT_TRUE(m.comm.LastOpenForbidden());
        EXPECT_FALSE(m.comm.LastOpenMissing());
    }
}

TEST(FailureReason, SerialPortNameWithoutAnyTargetIsMissing) {
    qvtest::DeviceMap map;   // maps nothing at all
    LoggedManager m;
    m.ExpectOpenFails(KindSetting(IF_COM), "Serial", "open COM1: " + OsText(ENOENT));
    EXPECT_TRUE(m.comm.LastOpenMissing());
}

class FailureReasonUsb : public qvtest::UsbSimTest {};

TEST_F(FailureReasonUsb, VendorDriverWithoutTheDeviceNamesItsEndpoint) {
    LoggedManager m;
    COMM_SETTING s = qvtest::UsbSetting(0, 0, 1);
    m.ExpectOpenFails(s, "USB", driverDir + "/QVUSB000/QV: " + OsText(ENOENT));
    EXPECT_TRUE(m.comm.LastOpenMissing());
}

TEST_F(FailureReasonUsb, VendorDriverDeviceThatIsNotOursIsForbidden) {
    PlugDriver();
    const fs::path sock = fs::path(driverDir) / "QVUSB000" / "QV";
    ShutOut(sock, root);
    LoggedManager m;
    COMM_SETTING s = qvtest::UsbSetting(0, 0, 1);
    AsOutsider([&] { m.ExpectOpenFails(s, "USB", "connect " + sock.string() + ": " + OsText(EACCES)); });
    EXPECT_TRUE(m.comm.LastOpenForbidden());
}

TEST_F(FailureReasonUsb, PrinterClassWithoutTheDeviceSaysHowManyThereAre) {
    LoggedManager m;
    COMM_SETTING s = qvtest::UsbSetting(0, 0, 1);
    s.IF = IF_USBPRN;
    m.ExpectOpenFails(s, "USB printer", "open USB printer 0 (0 present): " + OsText(ENOENT));
    EXPECT_TRUE(m.comm.LastOpenMissing());
}

TEST_F(FailureReasonUsb, PrinterClassDeviceThatIsNotOursIsForbidden) {
    PlugPrinterClass();
    const fs::path sock = fs::path(prnDir) / qvsim::UsbPrinterClassEndpoint::kDefaultName;
    ShutOut(sock, root);
    LoggedManager m;
    COMM_SETTING s = qvtest::UsbSetting(0, 0, 1);
    s.IF = IF_USBPRN;
    AsOutsider([&] {
        m.ExpectOpenFails(s, "USB printer",
                          "connect " + sock.string() + ": " + OsText(EACCES) +
                              " (add the user to group lp, or install the udev rules 60-qvlnk.rules)");
    });
    EXPECT_TRUE(m.comm.LastOpenForbidden());
}

TEST(FailureReason, EthernetPrinterThatRefusesTheConnection) {
    // The status port answers, the print port is closed.
    const std::string address = qvtest::SimAddress(201);
    qvsim::PrinterModel model;
    qvsim::NetStatusResponder status{qvsim::PrinterProfile()};
    qvsim::NetFrontEnd front(model, status);
    qvsim::NetFrontEndOptions o;
    o.address = address;
    o.tcpPort = 9101;
    std::string error;
    ASSERT_TRUE(front.Start(o, &error)) << error;
    LoggedManager m;
    m.ExpectOpenFails(qvtest::NetSetting(address), "Ethernet",
                      "connect " + address + ":9100: " + OsText(ECONNREFUSED));
    EXPECT_EQ(m.comm.LastFailure().code, ECONNREFUSED);
}

TEST(FailureReason, EthernetPrinterThatIsSilent) {
    LoggedManager m;
    m.ExpectOpenFails(qvtest::NetSetting(qvtest::kNobodyAddress), "Ethernet",
                      std::string("ready query to ") + qvtest::kNobodyAddress + ": no answer within 3000 ms");
    EXPECT_FALSE(m.comm.LastOpenMissing());
    EXPECT_FALSE(m.comm.LastOpenForbidden());
}

TEST(FailureReason, PortHandlerWithoutItsLibrary) {
    qvtest::ScopedEnv lib("QVLNK_PH_LIBRARY", "/nonexistent/libVantoPH.so");
    qvtest::ScopedEnv dir("QVLNK_PROGRAM_FILES_DIR", "/nonexistent");
    LoggedManager m;
    m.ExpectOpenFails(KindSetting(IF_PH), "Port handler", "the middleware library is not loaded: ");
    EXPECT_NE(m.comm.LastReason().find(OsText(ENOENT)), std::string::npos) << m.comm.LastReason();
}

TEST(FailureReason, ANewOpenStartsWithoutTheOldReason) {
    qvtest::DeviceMap map;
    qvtest::SimPrinter printer;
    ASSERT_TRUE(printer.started);
    LoggedManager m;
    m.ExpectOpenFails(KindSetting(IF_COM), "Serial", "open COM1: ");
    map.Add("COM1", printer.pty.Path());
    EXPECT_EQ(m.comm.Open(), 1);
    EXPECT_EQ(m.comm.LastReason(), "");
    EXPECT_FALSE(m.comm.LastOpenMissing());
    m.comm.Close();
}

}  // namespace

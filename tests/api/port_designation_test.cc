/*
 * Checks how a port designation (a kind and a name) becomes a COMM_SETTING. The tests start from a
 * record filled with recognisable values, call DesignationToSetting, then check which fields were
 * written and which survived. Name parsing is also tested directly through PortNumberAfter,
 * TcpHostOf and LowerPortName. The USB cases need devices to be present, so a fixture builds two
 * temporary folders of sockets and names them in environment variables, which must be set before
 * the conversion runs.
 */
#include "api/port_designation.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Starting values differ from what a conversion should write, so a surviving 99, 55 or 1234 shows
// that a field was left alone.
COMM_SETTING Before() {
    COMM_SETTING s{};
    s.IF = 99;
    s.ComPort = 55;
    s.LptPort = 55;
    s.UsbPort = 5;
    s.FlowControl = 3;
    s.UsbDevice = 2;
    s.ReadTimeoutConstant = 1234;
    return s;
}

TEST(PortDesignation, KindsToSettings) {
    // COM and LPT numbers become zero-based ("Com3" gives 2), while RDXPRT numbers stay as written
    // ("RDXPRT003" gives 3). An expected 55 means that port field keeps its value from Before().
    // Unusable rows leave the expectations at 0 because the loop skips those checks.
    struct Case {
        int32_t kind;
        const char* name;
        bool usable;
        int32_t IF = 0, comPort = 0, lptPort = 0;
    } cases[] = {
        {0, "Com3", true, IF_COM, 2, 55},
        {0, "\\\\.\\COM12", true, IF_COM, 11, 55},
        {0, "USB001", false},
        {1, "LPT2", true, IF_LPT, 55, 1},
        {1, "COM1", false},
        {4, "RDXPRT003", true, IF_LRS, 3, 55},
        {4, "tcp://10.1.2.3/RDXPRT003", true, IF_LRS, 3, 55},
        {5, "RDXPRT007", true, IF_LRS, 7, 55},
        {6, "rdxprt9", true, IF_LRS, 9, 55},
        {5, "PORT7", false},
        {-1, "COM1", false},
        {0, nullptr, false},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, hence the substitute text for the
        // null-name row.
        SCOPED_TRACE(std::to_string(c.kind) + " " + (c.name ? c.name : "(null)"));
        PORT_DESIGNATION pd{c.kind, c.name, 7, 2, 7, 1};
        COMM_SETTING s = Before();
        ASSERT_EQ(DesignationToSetting(pd, &s), c.usable);
        if (!c.usable) {
            EXPECT_EQ(s.IF, 99);   // untouched
            continue;
        }
        EXPECT_EQ(s.IF, c.IF);
        EXPECT_EQ(s.ComPort, c.comPort);
        EXPECT_EQ(s.LptPort, c.lptPort);
        // The common part: synchronous, serial fields as given, no flow control.
        EXPECT_EQ(s.Synchro, 1);
        EXPECT_EQ(s.BaudRate, 7);
        EXPECT_EQ(s.Parity, 2);
        EXPECT_EQ(s.ByteSize, 7);
        EXPECT_EQ(s.StopBit, 1);
        // Before() put 3 and 2 in these two fields, so the zeros prove they were cleared; the read
        // time-out is carried over from the caller's record.
        EXPECT_EQ(s.FlowControl, 0);
        EXPECT_EQ(s.UsbDevice, 0);
        EXPECT_EQ(s.ReadTimeoutConstant, 1234u);
    }
}

TEST(PortDesignation, EthernetAddressMustBeDotted) {
    PORT_DESIGNATION pd{3, "127.40.0.9", 0, 0, 8, 0};
    COMM_SETTING s = Before();
    ASSERT_TRUE(DesignationToSetting(pd, &s));
    EXPECT_EQ(s.IF, IF_NET);
    EXPECT_EQ(s.IP[0], 127);
    EXPECT_EQ(s.IP[1], 40);
    EXPECT_EQ(s.IP[2], 0);
    EXPECT_EQ(s.IP[3], 9);
    // An unreadable address would otherwise become 255.255.255.255.
    for (const char* bad : {"printer", "127.40.0", "127.40.0.256", ""}) {
        pd.szPortName = bad;
        EXPECT_FALSE(DesignationToSetting(pd, &s)) << bad;
    }
}

TEST(PortDesignation, NameHelpers) {
    int32_t n = -1;
    // A word with no digits after it still counts as found and gives 0.
    EXPECT_TRUE(PortNumberAfter("rdxprt", "rdxprt", &n));
    EXPECT_EQ(n, 0);
    // The word may stand inside the text. Eleven nines would overflow int32_t; the result stops at
    // eight.
    EXPECT_TRUE(PortNumberAfter("xcom99999999999", "com", &n));
    EXPECT_EQ(n, 99999999);
    std::string host;
    EXPECT_TRUE(TcpHostOf("tcp://127.1.2.3/rdxprt003", &host));
    EXPECT_EQ(host, "127.1.2.3");
    EXPECT_TRUE(TcpHostOf("tcp://host", &host));
    EXPECT_EQ(host, "host");
    EXPECT_FALSE(TcpHostOf("rdxprt003", &host));
    // Only 263 characters count: a word after them is not seen.
    std::string longName(263, 'x');
    // COM5 begins at index 263, just past the limit, so the name that gets examined is nothing but
    // x.
    longName += "COM5";
    PORT_DESIGNATION pd{0, longName.c_str(), 0, 0, 8, 0};
    EXPECT_EQ(LowerPortName(pd).size(), 263u);
    COMM_SETTING s = Before();
    EXPECT_FALSE(DesignationToSetting(pd, &s));
}

// Unix sockets standing for present USB devices of both classes.
class UsbDevices : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("qvlnk-pd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "vendor");
        std::filesystem::create_directories(root / "prn");
        ::setenv("QVLNK_QVUSB_DIR", (root / "vendor").c_str(), 1);
        ::setenv("QVLNK_USBPRN_DIR", (root / "prn").c_str(), 1);
    }
    void TearDown() override {
        // Closing a bound Unix socket leaves its path on disk; remove_all below deletes it.
        for (int fd : fds) ::close(fd);
        ::unsetenv("QVLNK_QVUSB_DIR");
        ::unsetenv("QVLNK_USBPRN_DIR");
        std::filesystem::remove_all(root);
    }
    // bind() creates the path but not its parent folders, so those come first. Nothing listens on
    // the socket: it only has to exist, and its descriptor stays open until TearDown.
    void Socket(const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
        fds.push_back(fd);
    }
    std::filesystem::path root;
    std::vector<int> fds;
};

TEST_F(UsbDevices, MatchPicksClassAndIndex) {
    Socket(root / "vendor" / "dev000" / "QV");
    Socket(root / "vendor" / "dev001" / "QV");
    Socket(root / "prn" / "p0");
    const std::string vendor1 = (root / "vendor" / "dev001").string();
    const std::string prn0 = (root / "prn" / "p0").string();

    PORT_DESIGNATION pd{2, nullptr, 0, 0, 8, 0};
    COMM_SETTING s = Before();
    // The device path is matched inside a longer name. The expected port is 1, the second vendor
    // device, which a default of 0 could not imitate.
    std::string name = "prefix " + vendor1 + " suffix";
    pd.szPortName = name.c_str();
    ASSERT_TRUE(DesignationToSetting(pd, &s));
    EXPECT_EQ(s.IF, IF_USB);
    EXPECT_EQ(s.UsbPort, 1);

    name = prn0;
    pd.szPortName = name.c_str();
    s = Before();
    ASSERT_TRUE(DesignationToSetting(pd, &s));
    EXPECT_EQ(s.IF, IF_USBPRN);
    EXPECT_EQ(s.UsbPort, 0);

    // No match: the vendor kind with the port the record had.
    pd.szPortName = "USB001";
    // The reset restores UsbPort to 5, the value expected back below; without it the 0 from the
    // previous match would remain.
    s = Before();
    ASSERT_TRUE(DesignationToSetting(pd, &s));
    EXPECT_EQ(s.IF, IF_USB);
    EXPECT_EQ(s.UsbPort, 5);
}

}  // namespace

// The system queries leave the reason of a failure in LastPlatformError,
// naming what they looked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device_names.h"
#include "platform/file_access.h"
#include "platform/ini_file.h"
#include "platform/last_error.h"
#include "platform/library.h"
#include "platform/port_description.h"
#include "platform/service_state.h"
#include "portable_env.h"
// windows.h (through portable_env.h) maps this name to its A/W variants.
#undef GetProfileString

namespace {

using namespace qvplatform;

#ifdef _WIN32
constexpr const char kSystemLibrary[] = "KERNEL32.DLL";
#else
constexpr const char kSystemLibrary[] = "libc.so.6";
#endif

class QueryErrors : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qvtest::MakeTempFolder("qvlnk-query-errors");
        ASSERT_FALSE(dir.empty());
        ClearPlatformError();
    }
    void TearDown() override {
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP");
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
        std::filesystem::remove_all(dir);
        ClearPlatformError();
    }
    std::string At(const std::string& name) const { return (std::filesystem::path(dir) / name).string(); }

    std::string dir;
};

TEST_F(QueryErrors, DeviceNamesSayWhyANameResolvesToNothing) {
    // A map that cannot be read is the reason, not the name's absence.
    const std::string missingMap = At("no-such.map");
    qvtest::SetEnv("QVLNK_DEVICE_MAP", missingMap);
    qvtest::SetEnv("QVLNK_DEVICE_MAP_ONLY", "1");
    EXPECT_TRUE(QueryDeviceTargets("COM1").empty());
    EXPECT_EQ(LastPlatformError().object, missingMap);
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    EXPECT_TRUE(ListDeviceNames().empty());

    // A readable map without the name: the name is missing.
    std::ofstream(At("ports.map")) << "COM2=" << At("tty") << "\n";
    qvtest::SetEnv("QVLNK_DEVICE_MAP", At("ports.map"));
    EXPECT_TRUE(QueryDeviceTargets("COM7").empty());
    EXPECT_EQ(LastPlatformError().object, "COM7");
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    ClearPlatformError();
    EXPECT_EQ(QueryDeviceTargets("com2"), std::vector<std::string>{At("tty")});
    EXPECT_EQ(LastPlatformError().call, "");   // success leaves the record alone

    // The system's own table has no such port either.
    qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
    EXPECT_TRUE(QueryDeviceTargets("COM250").empty());
    EXPECT_EQ(LastPlatformError().object, "COM250");
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
}

TEST_F(QueryErrors, SmallFilesAndProfileStrings) {
    std::ofstream(At("five")) << "12345";
    std::string text;
    EXPECT_TRUE(ReadSmallFile(At("five"), 5, &text));
    EXPECT_EQ(text, "12345");
    EXPECT_FALSE(ReadSmallFile(At("five"), 4, &text));
    EXPECT_EQ(DescribePlatformError(LastPlatformError()), "read " + At("five") + ": larger than 4 bytes");
    EXPECT_FALSE(ReadSmallFile(At("none"), 5, &text));
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));

    // A missing file still answers the default, and says why.
    ClearPlatformError();
    EXPECT_EQ(GetProfileString("Network", "Address", "dflt", 64, At("missing.ini").c_str()), "dflt");
    EXPECT_EQ(LastPlatformError().object, At("missing.ini"));
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    // A missing key in a file that is there is no failure.
    std::ofstream(At("net.ini")) << "[Network]\nAddress=127.0.0.9\n";
    ClearPlatformError();
    EXPECT_EQ(GetProfileString("Network", "Mask", "dflt", 64, At("net.ini").c_str()), "dflt");
    EXPECT_EQ(GetProfileString("Network", "Address", "dflt", 64, At("net.ini").c_str()), "127.0.0.9");
    EXPECT_EQ(LastPlatformError().call, "");
}

TEST_F(QueryErrors, LibrariesNameTheMissingFileAndEntryPoint) {
    Library lib;
    const std::string missing = At("no-such-library.bin");
    EXPECT_EQ(lib.Load(missing), 0);
    EXPECT_EQ(LastPlatformError().object, missing);
    // Error() names the library on every system, whether the loader's own
    // text does (dlerror) or not (LoadLibrary), and carries that text.
    EXPECT_NE(lib.Error().find(missing), std::string::npos) << lib.Error();
    EXPECT_NE(lib.Error().find(LastPlatformError().text), std::string::npos) << lib.Error();
    EXPECT_EQ(lib.Load(""), 0);
    EXPECT_EQ(lib.Error(), "no library name");

    ASSERT_EQ(lib.Load(kSystemLibrary), 1) << lib.Error();
    ClearPlatformError();
    EXPECT_EQ(lib.Symbol("qvlnk_no_such_entry_point"), nullptr);
    EXPECT_EQ(LastPlatformError().object, "qvlnk_no_such_entry_point");
    EXPECT_FALSE(LastPlatformError().text.empty());
}

TEST_F(QueryErrors, ServiceNamesAndSerialDescriptions) {
    EXPECT_EQ(IsServiceRunning("no such; service"), 0);
    EXPECT_EQ(DescribePlatformError(LastPlatformError()), "service no such; service: not a plain service name");
    EXPECT_EQ(IsServiceRunning(nullptr), 0);
    EXPECT_EQ(LastPlatformError().text, "not a plain service name");

    PortDescription d;
    EXPECT_FALSE(DescribeSerialPort(At("ttyNone"), &d));
    EXPECT_EQ(LastPlatformError().object, At("ttyNone"));
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    EXPECT_EQ(d.usbVendor, -1);
    EXPECT_EQ(d.usbProduct, -1);
    EXPECT_EQ(d.text, "");
}

}  // namespace

// POSIX queries that fail: the driver folder of the maker's USB devices.
#include <gtest/gtest.h>

#include <string>

#include "platform/device_interfaces.h"
#include "platform/last_error.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

TEST(PosixQueryErrors, AMissingDriverFolderIsTheReasonForNoDevices) {
    const std::string folder = "/nonexistent/qvlnk-driver-folder";
    qvtest::SetEnv("QVLNK_QVUSB_DIR", folder);
    // An empty list alone would not tell a failed query from a folder without devices, so the
    // record is emptied first and whatever it holds afterwards was left by this one listing.
    ClearPlatformError();
    EXPECT_TRUE(ListDeviceInterfaces(DeviceClass::VendorUsb).empty());
    EXPECT_EQ(LastPlatformError().call, "opendir");
    EXPECT_EQ(LastPlatformError().object, folder);
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    qvtest::UnsetEnv("QVLNK_QVUSB_DIR");
}

}  // namespace

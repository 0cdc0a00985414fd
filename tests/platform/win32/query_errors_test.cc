// Windows queries that fail: the registry, the service control manager and
// SetupAPI name what they looked for.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/device_interfaces.h"
#include "platform/install_locations.h"
#include "platform/last_error.h"
#include "platform/service_state.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

// Provokes Windows lookups that must fail and checks both what the caller gets back and the error
// record left behind. Each test first sets or unsets the environment settings that steer the
// lookup, then clears the last error, because that record outlives a call and an older one could
// satisfy the checks. Values set here are unset again at the end of the test.
TEST(Win32QueryErrors, AMissingInstallerRecordIsTheReasonForTheDefault) {
    qvtest::UnsetEnv(kSettingOrvelInstallLocation);
    qvtest::SetEnv(kSettingOrvelProductKey, "qvlnk-no-such-product");
    ClearPlatformError();
    EXPECT_EQ(OrvelInstallFolder(), "C:\\Program Files\\VANTO");
    EXPECT_EQ(LastPlatformError().call, "RegOpenKeyExW");
    EXPECT_EQ(LastPlatformError().code, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(LastPlatformError().object.find("Uninstall\\qvlnk-no-such-product\\InstallLocation"), std::string::npos)
        << LastPlatformError().object;
    qvtest::UnsetEnv(kSettingOrvelProductKey);
}

TEST(Win32QueryErrors, AServiceThatIsNotInstalled) {
    // If this setting were present, its value would answer in place of the service manager and
    // OpenServiceA would not be the recorded call.
    qvtest::UnsetEnv("QVLNK_SERVICE_qvlnkNoSuchService");
    ClearPlatformError();
    EXPECT_EQ(IsServiceRunning("qvlnkNoSuchService"), 0);
    EXPECT_EQ(LastPlatformError().call, "OpenServiceA");
    EXPECT_EQ(LastPlatformError().code, ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(LastPlatformError().object, "qvlnkNoSuchService");
}

TEST(Win32QueryErrors, TheVendorInterfaceClassMustBeSet) {
    qvtest::UnsetEnv("QVLNK_QVUSB_INTERFACE_GUID");
    ClearPlatformError();
    EXPECT_TRUE(ListDeviceInterfaces(DeviceClass::VendorUsb).empty());
    EXPECT_EQ(LastPlatformError().text, "QVLNK_QVUSB_INTERFACE_GUID is not set");
    // The error is not cleared here, so the description checked below must come from a new record
    // that replaces the "is not set" one.
    qvtest::SetEnv("QVLNK_QVUSB_INTERFACE_GUID", "{not-a-guid}");
    EXPECT_TRUE(ListDeviceInterfaces(DeviceClass::VendorUsb).empty());
    EXPECT_EQ(DescribePlatformError(LastPlatformError()),
              "SetupDiGetClassDevsA {not-a-guid}: QVLNK_QVUSB_INTERFACE_GUID is not an interface class");
    qvtest::UnsetEnv("QVLNK_QVUSB_INTERFACE_GUID");
}

}  // namespace

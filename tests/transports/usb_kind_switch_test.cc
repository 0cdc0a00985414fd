// The simulated printer restarting on the other USB kind after a reset, as
// the library sees it: the vendor device goes away and a printer-class
// device appears, and back again.
#include "usb_kind_switch.h"

#include <gtest/gtest.h>

#include "platform/device_interfaces.h"
#include "transports/qvusb.h"
#include "transports/qvusbprn.h"
#include "usb_sim_fixture.h"

namespace {

class UsbKindSwitchTest : public qvtest::UsbSimTest {};

TEST_F(UsbKindSwitchTest, ResetComesBackOnTheOtherKind) {
    PlugDriver();
    prn = std::make_unique<qvsim::UsbPrinterClassEndpoint>(*model, prnDir);
    qvsim::UsbKindSwitch kinds(*driver, *prn, 30);
    using qvplatform::DeviceClass;
    using qvplatform::ListDeviceInterfaces;

    TQVUSB usb(IF_USB);
    COMM_SETTING s = qvtest::UsbSetting(0, 0, 1);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    EXPECT_EQ(usb.ResetDevice(), 1);
    usb.Close();
    ASSERT_TRUE(Eventually([&] { return ListDeviceInterfaces(DeviceClass::UsbPrinterClass).size() == 1; }));
    EXPECT_TRUE(ListDeviceInterfaces(DeviceClass::VendorUsb).empty());
    EXPECT_EQ(usb.Open(), 0);

    TQVUSBPRN p(IF_USBPRN);
    p.SetCommSetting(&s);
    ASSERT_EQ(p.Open(), 1);
    EXPECT_EQ(p.ResetDevice(), 1);
    p.Close();
    ASSERT_TRUE(Eventually([&] { return ListDeviceInterfaces(DeviceClass::VendorUsb).size() == 1; }));
    EXPECT_TRUE(ListDeviceInterfaces(DeviceClass::UsbPrinterClass).empty());
    EXPECT_EQ(usb.Open(), 1);
}

}  // namespace

// The maker's USB virtual serial port: TQVCOM's interface information and
// reset reach the USB driver of the same printer, found from the tty.
#include <gtest/gtest.h>

#include "comm/if_info.h"
#include "e2e/serial_sim_fixture.h"
#include "transports/qvcom.h"
#include "usb_sim_fixture.h"

namespace {

class QvcomUsbTest : public qvtest::UsbSimTest {};

TEST_F(QvcomUsbTest, PortInfoAndResetGoToTheDriverBehindTheTty) {
    qvsim::PtyFrontEnd pty(*model);
    ASSERT_TRUE(pty.Start());
    qvtest::DeviceMap map;
    map.Add("COM1", pty.Path());

    TQVCOM com(IF_COM);
    COMM_SETTING s{};
    s.ComPort = 0;
    s.Synchro = 1;
    s.BaudRate = 4;
    s.ByteSize = 8;
    s.FlowControl = 1;
    s.ReadTimeoutConstant = 10;
    s.WriteTimeoutConstant = 2000;
    com.SetCommSetting(&s);
    ASSERT_EQ(com.Open(), 1);

    // A plain serial port: no driver answers.
    USB_IF_INFO none;
    com.GetPortInfo(&none);
    EXPECT_EQ(none.szUSBDriverVersion, "");
    EXPECT_EQ(com.ResetDevice(), 0);

    driver = std::make_unique<qvsim::UsbDriverEndpoint>(*model, driverDir);
    driver->SetSerialPath(pty.Path());
    ASSERT_TRUE(driver->Plug());
    driver->With([](qvsim::UsbDriverState& st) {
        st.product = "QV-T90 WL-N11";
        st.interfaceFlags = 0x12;   // ex-flow and bit 4 alone
    });
    USB_IF_INFO info;
    com.GetPortInfo(&info);
    EXPECT_EQ(info.szUSBProductVersion, "2.10");
    EXPECT_EQ(info.szUSBDriverVersion, "1.03");
    EXPECT_EQ(info.szUSBProductName, "QV-T90 WL-N11");
    EXPECT_EQ(info.szUSBSerialNumber, "SIM0000001");
    EXPECT_EQ(info.IsExFlow, 1);
    EXPECT_EQ(info.ISOnBord, 3);   // the serial port's rule knows code 3
    EXPECT_EQ(com.ResetDevice(), 1);
    EXPECT_EQ(driver->Snapshot().resets, 1);
    com.Close();
}

}  // namespace

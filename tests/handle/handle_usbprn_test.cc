// usbprn:BUS-ADDRESS against the simulator's printer-class endpoints in the
// class's test folder ($QVLNK_USBPRN_DIR), each named as libusb names a
// device ("usb:BUS:ADDRESS:INTERFACE"): the device at that bus-address is
// opened whatever its place in the list, a bus-address with no device is not
// found (naming what is present), and a device plugged in again under a new
// address is no longer the one the target names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "qvlnk.h"
#include "transports/net_sim_fixture.h"
#include "usb_printer_class_endpoint.h"

using namespace qvhandle;

namespace {

int StatusByte(qvlnk_printer* p) {
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    return qvlnk_status(p, &st) == QVLNK_OK ? st.raw[0] : -1;
}

class UsbPrnByBusAddress : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvlnk-handle-usbprn-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = std::make_unique<qvtest::ScopedEnv>("QVLNK_USBPRN_DIR", root.c_str());
    }
    void TearDown() override {
        endpoints.clear();
        models.clear();
        dir.reset();
        std::string cmd = "rm -rf '" + root + "'";
        (void)!std::system(cmd.c_str());
    }
    // A printer-class device named `name`, answering `status` to 10 04 1.
    qvsim::UsbPrinterClassEndpoint& Plug(const std::string& name, const char* status) {
        models.push_back(std::make_unique<qvsim::PrinterModel>(Profile({{"realtime_status", status}})));
        endpoints.push_back(std::make_unique<qvsim::UsbPrinterClassEndpoint>(*models.back(), root, name));
        std::string error;
        EXPECT_TRUE(endpoints.back()->Plug(&error)) << error;
        return *endpoints.back();
    }

    std::string root;
    std::unique_ptr<qvtest::ScopedEnv> dir;
    std::vector<std::unique_ptr<qvsim::PrinterModel>> models;
    std::vector<std::unique_ptr<qvsim::UsbPrinterClassEndpoint>> endpoints;
};

TEST_F(UsbPrnByBusAddress, OpensTheDeviceAtThatBusAddress) {
    Plug("usb:001:003:0", "0x16");
    Plug("usb:002:004:0", "0x1A");
    Handle h("usbprn:2-4");
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(StatusByte(h.p), 0x1A) << Reason(h.p);
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    ASSERT_EQ(qvlnk_info(h.p, &info), QVLNK_OK) << Reason(h.p);
    EXPECT_EQ(info.kind, QVLNK_KIND_USBPRN);
    EXPECT_STREQ(info.target, "usbprn:2-4");
    EXPECT_NE(info.printer_name[0], '\0');
    // The other one by its own bus-address, at the same time.
    Handle other("usbprn:1-3");
    ASSERT_EQ(other.result, QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(StatusByte(other.p), 0x16) << Reason(other.p);
    EXPECT_EQ(StatusByte(h.p), 0x1A) << Reason(h.p);
}

TEST_F(UsbPrnByBusAddress, ABusAddressWithoutADeviceIsNotFound) {
    Handle h;
    EXPECT_EQ(h.Open("usbprn:1-4"), QVLNK_ERR_NOT_FOUND);
    EXPECT_NE(Reason(nullptr).find("usbprn:1-4: no USB printer-class device at bus 1 address 4 (none present)"), std::string::npos)
        << Reason(nullptr);
    // Devices the system gives no bus-address for.
    Plug("usbprn000", "0x16");
    EXPECT_EQ(h.Open("usbprn:1-4"), QVLNK_ERR_NOT_FOUND);
    EXPECT_NE(Reason(nullptr).find("no bus-address for the 1 present; use usbprn:0..0"), std::string::npos) << Reason(nullptr);
    Plug("usb:001:003:0", "0x16");
    Plug("usb:003:004:0", "0x16");
    EXPECT_EQ(h.Open("usbprn:1-4"), QVLNK_ERR_NOT_FOUND);
    EXPECT_NE(Reason(nullptr).find("(present: 1-3, 3-4)"), std::string::npos) << Reason(nullptr);
    EXPECT_EQ(h.p, nullptr);
}

TEST_F(UsbPrnByBusAddress, ADevicePluggedInAgainUnderANewAddressIsNotTheSameTarget) {
    qvsim::UsbPrinterClassEndpoint& first = Plug("usb:001:004:0", "0x1A");
    Handle h("usbprn:1-4");
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    ASSERT_EQ(StatusByte(h.p), 0x1A) << Reason(h.p);
    first.Unplug();
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    qvlnk_result r = qvlnk_status(h.p, &st);
    EXPECT_TRUE(r == QVLNK_ERR_DISCONNECTED || r == QVLNK_ERR_TIMEOUT) << qvlnk_strerror(r) << ": " << Reason(h.p);
    // The same printer back at another address, and another device before
    // it in the list: the handle never opens a device at another address.
    Plug("usb:001:002:0", "0x16");
    Plug("usb:001:005:0", "0x1A");
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_ERR_NOT_FOUND);
    EXPECT_NE(Reason(h.p).find("no USB printer-class device at bus 1 address 4 (present: 1-2, 1-5)"), std::string::npos) << Reason(h.p);
    Handle again("usbprn:1-5");
    ASSERT_EQ(again.result, QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(StatusByte(again.p), 0x1A) << Reason(again.p);
}

int QVLNK_CDECL CollectUsbPrn(const qvlnk_port* port, void* user) {
    if (port->kind == QVLNK_KIND_USBPRN) static_cast<std::vector<std::string>*>(user)->push_back(port->description);
    return 0;
}

TEST_F(UsbPrnByBusAddress, TheListingTellsTheBusAddress) {
    Plug("usb:002:007:0", "0x16");
    Plug("usbprn000", "0x16");
    std::vector<std::string> descriptions;
    ASSERT_EQ(qvlnk_list_ports(&CollectUsbPrn, &descriptions, nullptr), QVLNK_OK);
    ASSERT_EQ(descriptions.size(), 2u);
    EXPECT_EQ(descriptions[0], "USB printer (printer class, bus 2 address 7)");
    EXPECT_EQ(descriptions[1], "USB printer (printer class)");
}

}  // namespace

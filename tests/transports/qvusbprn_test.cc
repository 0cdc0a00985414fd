// TQVUSBPRN against the simulated printer-class device: the write attempts
// with their vendor requests, the carry buffer, the read size rule, the
// listing, and the libusb backend's enumeration on a machine without devices.
#include "transports/qvusbprn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/usb_printer_class_device.h"
#include "transports/usb_prn_port.h"
#include "usb_sim_fixture.h"

namespace {

using Requests = std::vector<uint8_t>;

class QvusbprnTest : public qvtest::UsbSimTest {
protected:
    // Opens device `port` with a write limit of `wc` ms.
    void OpenAt(TQVUSBPRN& prnT, int32_t port = 0, uint32_t wc = 200, uint32_t rc = 30) {
        COMM_SETTING s = qvtest::UsbSetting(port, 0, 1, 0, rc, 0, wc);
        s.IF = IF_USBPRN;
        ASSERT_EQ(prnT.SetCommSetting(&s), 1);
        ASSERT_EQ(prnT.Open(), 1);
    }
};

TEST_F(QvusbprnTest, WriteAttemptsAddUpWhatThePrinterTook) {
    auto& dev = PlugPrinterClass();
    TQVUSBPRN t(IF_USBPRN);
    OpenAt(t);
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);

    // 60, then 40: two attempts, each 0x11 before and 0x12 after.
    dev.With([](qvsim::UsbPrinterClassState& st) { st.acceptPlan = {60, 40}; });
    int32_t w = 0;
    EXPECT_EQ(t.Write(0, data.data(), 100, &w), 1);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(model->Received(), data);
    EXPECT_EQ(dev.Snapshot().requests, (Requests{0x11, 0x12, 0x11, 0x12}));

    // Nothing taken four times: 0 with a count of 0, and no fifth attempt.
    dev.With([](qvsim::UsbPrinterClassState& st) {
        st.acceptPlan = {0, 0, 0, 0, 0};
        st.requests.clear();
    });
    EXPECT_EQ(t.Write(0, data.data(), 100, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(dev.Snapshot().requests.size(), 8u);
    EXPECT_EQ(dev.Snapshot().acceptPlan.size(), 1u);
}

TEST_F(QvusbprnTest, TimedOutWriteRecoversThenTriesOnceMore) {
    auto& dev = PlugPrinterClass();
    TQVUSBPRN t(IF_USBPRN);
    OpenAt(t, 0, 50);
    // Both writes of the first attempt stall: 0x20, 0x12 (0), 0x21 after
    // each; the attempt ends with 0 and the next attempt writes everything.
    dev.With([](qvsim::UsbPrinterClassState& st) { st.stallWrites = 2; });
    int32_t w = 0;
    EXPECT_EQ(t.Write(0, "hello", 5, &w), 1);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(dev.Snapshot().requests,
              (Requests{0x11, 0x20, 0x12, 0x21, 0x20, 0x12, 0x21, 0x11, 0x12}));

    // A failing recovery request ends the write with what was taken so far.
    dev.With([](qvsim::UsbPrinterClassState& st) {
        st.stallWrites = 1;
        st.failingRequests = {0x20};
        st.requests.clear();
    });
    EXPECT_EQ(t.Write(0, "hello", 5, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(dev.Snapshot().requests, (Requests{0x11, 0x20}));

    // And a failing 0x11 means nothing is written at all.
    dev.With([](qvsim::UsbPrinterClassState& st) { st.failingRequests = {0x11}; });
    model->ClearReceived();
    EXPECT_EQ(t.Write(0, "hello", 5, &w), 0);
    EXPECT_EQ(model->ReceivedCount(), 0u);
}

TEST_F(QvusbprnTest, CarryBufferKeepsWhatTheCallerDidNotAskFor) {
    auto& dev = PlugPrinterClass();
    TQVUSBPRN t(IF_USBPRN);
    OpenAt(t);
    model->Emit({0xA1, 0xA2, 0xA3});
    ASSERT_TRUE(Eventually([&] { return model->MsUntilOutput() == 0; }));
    uint8_t b = 0;
    int32_t got = 0;
    std::vector<uint8_t> seen;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.Read(&b, 1, &got), 1);
        ASSERT_EQ(got, 1);
        seen.push_back(b);
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
    // One device read of 512 for all three bytes.
    EXPECT_EQ(dev.Snapshot().readSizes, (std::vector<uint32_t>{512}));
    EXPECT_EQ(t.Port()->nCarry, 0);

    // The carry survives a close and reopen.
    model->Emit({1, 2});
    ASSERT_TRUE(Eventually([&] { return model->MsUntilOutput() == 0; }));
    EXPECT_EQ(t.Read(&b, 1, &got), 1);
    t.Close();
    OpenAt(t);
    EXPECT_EQ(t.Read(&b, 1, &got), 1);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(b, 2);
}

TEST_F(QvusbprnTest, ReadSizesAreWholeUnitsOf512AndAnEmptyReadIsBounded) {
    auto& dev = PlugPrinterClass();
    TQVUSBPRN t(IF_USBPRN);
    OpenAt(t);
    std::vector<uint8_t> out(1500, 0x55);
    model->Emit(out);
    ASSERT_TRUE(Eventually([&] { return model->MsUntilOutput() == 0; }));
    std::vector<uint8_t> buf(1000);
    int32_t got = 0;
    EXPECT_EQ(t.Read(buf.data(), 1000, &got), 1);
    EXPECT_EQ(got, 512);
    EXPECT_EQ(t.Read(buf.data(), 1000, &got), 1);
    EXPECT_EQ(got, 512);
    std::vector<uint8_t> big(1100);
    EXPECT_EQ(t.Read(big.data(), 1100, &got), 1);
    EXPECT_EQ(got, 476);
    EXPECT_EQ(dev.Snapshot().readSizes, (std::vector<uint32_t>{512, 512, 1024}));

    // Nothing to read: 1 with a count of 0 once the read bound has passed.
    uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(t.Read(buf.data(), 10, &got), 1);
    EXPECT_EQ(got, 0);
    EXPECT_LT(qvplatform::SteadyMillis() - t0, 2000u);
}

TEST_F(QvusbprnTest, VendorRequestSlots) {
    auto& dev = PlugPrinterClass();
    TQVUSBPRN t(IF_USBPRN);
    EXPECT_EQ(t.GetIsOnLine(), -1);   // closed
    EXPECT_EQ(t.ResetDevice(), 0);
    OpenAt(t);
    EXPECT_EQ(t.GetIsOnLine(), 1);
    dev.With([](qvsim::UsbPrinterClassState& st) { st.status = 0x01; });
    EXPECT_EQ(t.GetIsOnLine(), 0);
    EXPECT_EQ(t.SetNoFlow(1), 1);
    EXPECT_EQ(t.SetNoFlow(0), 1);
    EXPECT_EQ(dev.Snapshot().flowValues, (std::vector<uint8_t>{0x02, 0x00}));
    EXPECT_EQ(t.ResetDevice(), 1);
    EXPECT_EQ(dev.Snapshot().resets, 1);
    dev.With([](qvsim::UsbPrinterClassState& st) { st.failingRequests = {0x01, 0x02}; });
    EXPECT_EQ(t.GetIsOnLine(), -1);
    EXPECT_EQ(t.SetNoFlow(1), 0);
    EXPECT_EQ(t.GetHandle(), 0);
    EXPECT_EQ(t.SetSendBlockSize(5), 1);
    EXPECT_EQ(t.GetSendBlockSize(), 0);
}

TEST_F(QvusbprnTest, DeviceIndexSelectsThePresentInterfaceAndListingShowsThemAll) {
    PlugPrinterClass("usbprn000");
    qvsim::UsbPrinterClassEndpoint second(*model, prnDir, "usbprn001");
    ASSERT_TRUE(second.Plug());
    TQVUSBPRN t(IF_USBPRN);
    OpenAt(t, 1);
    int32_t w = 0;
    ASSERT_EQ(t.Write(0, "z", 1, &w), 1);
    EXPECT_EQ(second.Snapshot().requests, (Requests{0x11, 0x12}));
    EXPECT_TRUE(prn->Snapshot().requests.empty());
    t.Close();

    COMM_SETTING s = qvtest::UsbSetting(2, 0, 1);
    t.SetCommSetting(&s);
    EXPECT_EQ(t.Open(), 0);   // no third device

    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    EXPECT_EQ(t.GetPortInfo(f), 0);
    std::fclose(f);
    std::string listing(text, len);
    std::free(text);
    EXPECT_EQ(listing, "  USB Port          USB000\t\t" + prnDir + "/usbprn000\n" +
                           "  USB Port          USB001\t\t" + prnDir + "/usbprn001\n");
}

TEST(UsbPrinterClassLibusb, EnumerationWithoutDevicesIsEmptyAndOpenFails) {
    // CI machines have no USB printers (often no USB at all): the backend
    // must answer with an empty list, not crash or hang.
    std::vector<std::string> list = qvplatform::UsbPrinterClassListLibusb();
    for (const std::string& p : list) EXPECT_EQ(p.compare(0, 4, "usb:"), 0) << p;
    EXPECT_EQ(qvplatform::UsbPrinterClassOpen("usb:999:999:0"), qvplatform::kUsbPrnInvalid);
    uint8_t r[4];
    EXPECT_FALSE(qvplatform::UsbPrinterClassVendorGet(qvplatform::kUsbPrnInvalid, 0x01, 0, 0, r));
}

// A listed device's name is outside input (the test backend lists a
// folder's names): only "usb:BUS:ADDRESS:INTERFACE" in digits gives a
// bus-address, never a signed or partial number.
TEST(UsbPrinterClassLibusb, BusAddressOnlyFromAWholeNameOfDigits) {
    struct Case {
        const char* path;
        bool parsed;
        int32_t bus, address;
    };
    for (const Case& c : std::vector<Case>{{"usb:001:004:0", true, 1, 4},
                                           {"/run/usbprn/usb:3:127:1", true, 3, 127},
                                           {"usb:999:999:255", true, 999, 999},
                                           {"usb:001:-04:0", false, -1, -1},
                                           {"usb:+01:004:0", false, -1, -1},
                                           {"usb:001: 04:0", false, -1, -1},
                                           {"usb:0001:004:0", false, -1, -1},
                                           {"usb:001:004:", false, -1, -1},
                                           {"usb:001:004:0x", false, -1, -1},
                                           {"usb:001:004", false, -1, -1},
                                           {"usbprn000", false, -1, -1}}) {
        int32_t bus = -1, address = -1;
        EXPECT_EQ(qvplatform::UsbPrinterClassBusAddress(c.path, &bus, &address), c.parsed) << c.path;
        EXPECT_EQ(bus, c.bus) << c.path;
        EXPECT_EQ(address, c.address) << c.path;
    }
}

}  // namespace

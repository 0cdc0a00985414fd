// "-g1" end to end over both USB kinds: the writer opens the device,
// identifies the simulated printer through memory-writing mode (whose
// restart takes the USB device away for a while), lists it and ends with
// 200 (no file). Also the restart that brings the printer back on the other
// USB kind, which the writer must find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashwriter/burnix_writer.h"
#include "memory_mode.h"
#include "support/message_capture.h"
#include "usb_kind_switch.h"
#include "usb_sim_fixture.h"

namespace {

// args is taken by value and outlives the call, which keeps the c_str() pointers in argv valid
// while the writer runs.
int32_t RunBurnix(std::vector<std::string> args) {
    std::vector<const char*> argv{"burnix"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return BurnixWriterMain(static_cast<int>(argv.size()), argv.data());
}

class UsbE2ETest : public qvtest::UsbSimTest {
protected:
    void SetUp() override {
        // The base creates the folders and a default model. That model is replaced below before a
        // test plugs an endpoint, because endpoints are built on a reference to the model.
        UsbSimTest::SetUp();
        qvsim::PrinterProfile p;
        p.versionId = 0x41;
        p.printerName = "QV-T88VI";
        p.mainVersion = "3.02 ESC/POS";
        p.serialNumber = "X5A0012345";
        p.extra["restart_ms"] = "300";
        model = std::make_unique<qvsim::PrinterModel>(p);
    }
    void TearDown() override {
        // The hook goes first so that no new restart can begin, then restarts under way are
        // joined, and only then does the base destroy the endpoints and the model. In another
        // order a restart could touch a destroyed object.
        model->Extension<qvsim::MemoryModeState>().onRestart = nullptr;
        if (driver) driver->JoinResetHooks();
        if (prn) prn->JoinResetHooks();
        UsbSimTest::TearDown();
    }
    void OnRestart(std::function<void(uint32_t)> f) { model->Extension<qvsim::MemoryModeState>().onRestart = f; }
    // The expected values are those of the profile in SetUp. The first check also pins the printer
    // name to the line right below its section heading.
    static void ExpectListed(const std::string& t) {
        EXPECT_NE(t.find("\n[Before Printer Information]\n  PrinterName       QV-T88VI\n"), std::string::npos) << t;
        EXPECT_NE(t.find("  MainVersion       3.02 ESC/POS\n"), std::string::npos);
        EXPECT_NE(t.find("  Exit Code         200\n"), std::string::npos);
    }
};

TEST_F(UsbE2ETest, GetInfoOverTheVendorDriver) {
    auto& drv = PlugDriver();
    // Differs from the profile's printer name, so the USB section checked below can only have got
    // it from the driver.
    drv.With([](qvsim::UsbDriverState& st) { st.product = "QV-T88VI WL"; });
    OnRestart([&](uint32_t ms) { drv.Restart(ms); });
    MessageCapture messages;
    EXPECT_EQ(RunBurnix({"-u0", "-g1"}), 200);
    const std::string t = MessageCapture::Text();
    ExpectListed(t);
    EXPECT_NE(t.find("\n[USB I/F Information]\n  USBProductVersion 2.10\n  USBDriverVersion  1.03\n"
                     "  USBProductName    QV-T88VI WL\n"),
              std::string::npos)
        << t;
    // Memory-writing mode was left exactly once, and the printer did not stay in it.
    EXPECT_EQ(model->CommandCount("mode-out"), 1u);
    EXPECT_EQ(model->Mode(), qvsim::kModeNormal);
}

TEST_F(UsbE2ETest, GetInfoOverThePrinterClass) {
    auto& dev = PlugPrinterClass();
    OnRestart([&](uint32_t ms) { dev.Restart(ms); });
    MessageCapture messages;
    EXPECT_EQ(RunBurnix({"-up0", "-g1"}), 200);
    ExpectListed(MessageCapture::Text());
    EXPECT_EQ(model->CommandCount("mode-out"), 1u);
    EXPECT_EQ(model->Mode(), qvsim::kModeNormal);
}

TEST_F(UsbE2ETest, PrinterBackOnTheOtherUsbKindIsFound) {
    PlugDriver();
    // Built without plugging, unlike PlugPrinterClass(), so the run starts with the vendor device
    // alone.
    prn = std::make_unique<qvsim::UsbPrinterClassEndpoint>(*model, prnDir);
    qvsim::UsbKindSwitch kinds(*driver, *prn, 0);
    OnRestart([&](uint32_t ms) { kinds.Restart(ms); });
    MessageCapture messages;
    EXPECT_EQ(RunBurnix({"-u0", "-g1"}), 200);
    ExpectListed(MessageCapture::Text());
    // The run began on the vendor device, so these two checks show that the switch really took
    // place and that the listing was finished over the printer class.
    EXPECT_TRUE(prn->Plugged());
    EXPECT_FALSE(driver->Plugged());
    EXPECT_EQ(model->Mode(), qvsim::kModeNormal);
    // The hook refers to kinds, a local that is gone before TearDown runs, so it has to be cleared
    // here.
    model->Extension<qvsim::MemoryModeState>().onRestart = nullptr;
}

}  // namespace

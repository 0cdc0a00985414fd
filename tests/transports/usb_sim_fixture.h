// A simulated printer on USB for one test: a temp folder as the driver's
// endpoint folder ($QVLNK_QVUSB_DIR) and the printer-class test folder
// ($QVLNK_USBPRN_DIR), a model, and the two endpoint kinds (plugged on demand).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "printer_model.h"
#include "usb_driver_endpoint.h"
#include "usb_printer_class_endpoint.h"

namespace qvtest {

class UsbSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvusb-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        driverDir = root + "/drv";
        prnDir = root + "/prn";
        ::setenv("QVLNK_QVUSB_DIR", driverDir.c_str(), 1);
        ::setenv("QVLNK_USBPRN_DIR", prnDir.c_str(), 1);
        model = std::make_unique<qvsim::PrinterModel>();
    }
    void TearDown() override {
        prn.reset();
        driver.reset();
        model.reset();
        ::unsetenv("QVLNK_QVUSB_DIR");
        ::unsetenv("QVLNK_USBPRN_DIR");
        std::string cmd = "rm -rf '" + root + "'";
        (void)!std::system(cmd.c_str());
    }
    qvsim::UsbDriverEndpoint& PlugDriver(const std::string& name = qvsim::UsbDriverEndpoint::kDefaultName) {
        driver = std::make_unique<qvsim::UsbDriverEndpoint>(*model, driverDir, name);
        std::string error;
        EXPECT_TRUE(driver->Plug(&error)) << error;
        return *driver;
    }
    qvsim::UsbPrinterClassEndpoint& PlugPrinterClass(
        const std::string& name = qvsim::UsbPrinterClassEndpoint::kDefaultName) {
        prn = std::make_unique<qvsim::UsbPrinterClassEndpoint>(*model, prnDir, name);
        std::string error;
        EXPECT_TRUE(prn->Plug(&error)) << error;
        return *prn;
    }
    // Polls `done` every 5 ms for up to ms; whether it became true.
    template <typename F>
    static bool Eventually(F done, uint32_t ms = 3000) {
        for (uint32_t t = 0; t < ms; t += 5) {
            if (done()) return true;
            qvplatform::SleepMs(5);
        }
        return done();
    }

    std::string root, driverDir, prnDir;
    std::unique_ptr<qvsim::PrinterModel> model;
    std::unique_ptr<qvsim::UsbDriverEndpoint> driver;
    std::unique_ptr<qvsim::UsbPrinterClassEndpoint> prn;
};

// A settings record for the USB kinds: device number, sub-device choice,
// mode, and the four time-out words.
inline COMM_SETTING UsbSetting(int32_t port, int32_t device, int32_t synchro, uint32_t rm = 0, uint32_t rc = 10,
                               uint32_t wm = 0, uint32_t wc = 2000) {
    COMM_SETTING s{};
    s.IF = IF_USB;
    s.Synchro = synchro;
    s.UsbPort = port;
    s.UsbDevice = device;
    s.ReadTimeoutMultiplier = rm;
    s.ReadTimeoutConstant = rc;
    s.WriteTimeoutMultiplier = wm;
    s.WriteTimeoutConstant = wc;
    return s;
}

}  // namespace qvtest

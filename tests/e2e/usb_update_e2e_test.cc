// Firmware updates over the maker's USB driver: after a main file the
// writer restarts the printer through the interface, after a boot file it
// does not, and an interface that restarts by itself ("WL-N") is left alone.
#include <gtest/gtest.h>

#include "e2e/update_fixture.h"
#include "transports/usb_sim_fixture.h"
#include "usb_driver_endpoint.h"

namespace {

using namespace qvupdate;

class UsbUpdate : public qvtest::UsbSimTest {};

TEST_F(UsbUpdate, ResetFollowsOnlyFilesThatAreNotBoot) {
    struct Case {
        const char* product;
        int32_t resets;    // interface restarts after writing
        bool blocks;
    };
    const Case cases[] = {
        {"QV-SIM USB", 1, true},   // after main, not after boot
        {"QV WL-N11", 0, false},   // restarts by itself, and writes record by record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        model = std::make_unique<qvsim::PrinterModel>(OldPrinter());
        qvsim::UsbDriverEndpoint& usb = PlugDriver();
        usb.With([&](qvsim::UsbDriverState& st) { st.product = c.product; });
        UpdateSet set;
        TempFolder dir;
        std::string b = dir.Write("boot.mot", set.boot.text);
        std::string m = dir.Write("main.mot", set.main.text);

        EXPECT_EQ(RunBurnix({"-u0", b, m}), 0);

        ExpectFlashHolds(*model, set.boot);
        ExpectFlashHolds(*model, set.main);
        EXPECT_EQ(usb.With([](qvsim::UsbDriverState& st) { return st.resets; }), c.resets);
        qvsim::FlashCounts flash = qvsim::ReadFlashCounts(*model);
        EXPECT_EQ(flash.blocksWritten > 0, c.blocks);
        EXPECT_EQ(flash.transfersEnded, 2u);
        driver.reset();
    }
}

}  // namespace

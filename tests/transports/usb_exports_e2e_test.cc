// The connection exports over both USB kinds against the simulated printer:
// a status request answered through the response reader, flow switching,
// and a printer unplugged while the caller waits for a response - the
// reader's pumping delivers the removal notice and the port ends closed.
#include <gtest/gtest.h>

#include "qvlnkapi.h"
#include "transports/qvusb.h"
#include "usb_sim_fixture.h"

namespace {

class UsbExportsTest : public qvtest::UsbSimTest {
protected:
    void TearDown() override {
        QVLNK_Close();
        UsbSimTest::TearDown();
    }
    static constexpr uint8_t kStatusRequest[3] = {0x10, 0x04, 0x01};
    // Asks for the real-time status and reads the answer.
    static int32_t StatusRoundTrip(uint8_t* status) {
        int32_t w = 0;
        if (QVLNK_Write(kStatusRequest, 3, &w) != 1) return -1;
        int32_t got = 0;
        return QVLNK_Read(status, 1, &got);
    }
};

TEST_F(UsbExportsTest, StatusRoundTripOnBothKindsAndModes) {
    PlugDriver();
    PlugPrinterClass();
    const struct {
        int32_t kind, synchro;
    } cases[] = {{IF_USB, 0}, {IF_USB, 1}, {IF_USBPRN, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.synchro);
        COMM_SETTING s = qvtest::UsbSetting(0, 0, c.synchro, 50, 100);
        s.IF = c.kind;
        ASSERT_EQ(QVLNK_Open(&s), 1);
        EXPECT_EQ(QVLNK_GetIsOpen(), 1);
        uint8_t status = 0;
        EXPECT_EQ(StatusRoundTrip(&status), RESPONSE_REALTIME_STATUS);
        EXPECT_EQ(status, 0x12);
        EXPECT_EQ(QVLNK_GetIsOnLine(), 1);
        EXPECT_EQ(QVLNK_SetNoFlow(1), 1);
        EXPECT_EQ(QVLNK_SetNoFlow(0), 1);
        EXPECT_EQ(QVLNK_Close(), 1);
    }
    EXPECT_EQ(driver->Snapshot().flowSets, (std::vector<uint16_t>{2, 0, 2, 0}));
    EXPECT_EQ(prn->Snapshot().flowValues, (std::vector<uint8_t>{2, 0}));
}

TEST_F(UsbExportsTest, UnplugWhileReadingLeavesThePortClosed) {
    for (int32_t synchro : {0, 1}) {
        SCOPED_TRACE(synchro);
        auto& drv = PlugDriver();
        COMM_SETTING s = qvtest::UsbSetting(0, 0, synchro, 0, 10, 0, 200);
        ASSERT_EQ(QVLNK_Open(&s), 1);
        uint8_t status = 0;
        ASSERT_EQ(StatusRoundTrip(&status), RESPONSE_REALTIME_STATUS);
        // The printer goes away while the reader waits for an answer that
        // never comes; the reader times out and the port is closed.
        model->Faults().AddText("silent 1004", nullptr);
        int32_t w = 0;
        ASSERT_EQ(QVLNK_Write(kStatusRequest, 3, &w), 1);
        drv.Unplug();
        int32_t got = 0;
        uint64_t t0 = qvplatform::SteadyMillis();
        EXPECT_EQ(QVLNK_Read(&status, 1, &got), RESPONSE_NONE);
        EXPECT_LT(qvplatform::SteadyMillis() - t0, 10000u);
        EXPECT_EQ(QVLNK_GetIsOpen(), 0);
        EXPECT_EQ(QVLNK_Write(kStatusRequest, 3, &w), 0);
        EXPECT_EQ(QVLNK_Close(), 1);
        model->Faults().Clear();
    }
}

}  // namespace

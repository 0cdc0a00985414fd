// TQVUSB against the simulated driver endpoint: sub-device choice, open by
// name and by the device list, the synchronous write's time-out path, the
// threaded path, flow switching, the interface information, and removal.
#include "transports/qvusb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/if_info.h"
#include "comm/classic_ports.h"
#include "platform/event_pump.h"
#include "transports/usb_recv_thread.h"
#include "transports/usb_send_thread.h"
#include "usb_sim_fixture.h"

namespace {

using qvtest::UsbSetting;

// Drives TQVUSB through its public calls and checks both the answers and what reached the other
// end. A test plugs a simulated driver, passes a setting from UsbSetting to SetCommSetting, then
// opens, since Open works from the setting stored before. Bytes for the printer sub-device land in
// the shared model and bytes for the display in the driver's displayBytes, so the two can be told
// apart. The third UsbSetting argument picks the mode: 1 writes in the calling thread, 0 goes
// through the send and receive threads, where results have to be waited for. Faults are injected
// with drv.With and read back as copies with Snapshot.
class QvusbTest : public qvtest::UsbSimTest {
protected:
    // Takes the length from strlen, so the terminating zero is left out and text with an embedded
    // zero would be cut there.
    std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
};

TEST_F(QvusbTest, SubDeviceChoiceDecidesWhatOpensAndWhereBytesGo) {
    auto& drv = PlugDriver();
    const struct {
        int32_t usbDevice;
        int32_t mode;
        bool printer, display;
        // With both sub-devices open, the printer is the one that I/O uses, so device 5 expects no
        // display bytes.
        bool toDisplay;
    } cases[] = {
        {0, TQVUSB::kModePrinter, true, false, false},
        {1, TQVUSB::kModeDisplay, false, true, true},
        {5, TQVUSB::kModeBoth, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usbDevice);
        TQVUSB usb(IF_USB);
        COMM_SETTING s = UsbSetting(0, c.usbDevice, 1);
        ASSERT_EQ(usb.SetCommSetting(&s), 1);
        EXPECT_EQ(usb.nDeviceMode, c.mode);
        ASSERT_EQ(usb.Open(), 1);
        EXPECT_EQ(usb.hPrinter != QV_INVALID_HANDLE, c.printer);
        EXPECT_EQ(usb.hDisplay != QV_INVALID_HANDLE, c.display);
        EXPECT_EQ(usb.GetHandle(), c.toDisplay ? usb.hDisplay : usb.hPrinter);
        // Both sinks are emptied before the write, because the driver and the model outlive the
        // transport of one case and would carry its bytes into the next count.
        model->ClearReceived();
        drv.With([](qvsim::UsbDriverState& st) { st.displayBytes.clear(); });
        int32_t w = 0;
        EXPECT_EQ(usb.Write(0, "abc", 3, &w), 1);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(drv.Snapshot().displayBytes.size(), c.toDisplay ? 3u : 0u);
        EXPECT_EQ(model->ReceivedCount(), c.toDisplay ? 0u : 3u);
        EXPECT_EQ(usb.Close(), 1);
        EXPECT_EQ(usb.GetIsOpen(), 0);
    }
}

// Port numbers from 1000 up are stored as 0 rather than refused, so 4711 ends up on the same
// device as 1000.
TEST_F(QvusbTest, DeviceNumberAtOrAbove1000MeansDeviceZero) {
    PlugDriver();
    TQVUSB usb(IF_USB);
    for (int32_t port : {1000, 4711}) {
        COMM_SETTING s = UsbSetting(port, 0, 1);
        usb.SetCommSetting(&s);
        EXPECT_EQ(usb.nPortNo, 0);
    }
    EXPECT_EQ(usb.Open(), 1);
}

TEST_F(QvusbTest, OpenFallsBackToTheDeviceListAndAnswers1000WhenListedButHeld) {
    // Under another name: the name QVUSB000 does not exist, the list has it at 0.
    auto& drv = PlugDriver("usb-1-4");
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 5, 1);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    EXPECT_NE(usb.hDisplay, QV_INVALID_HANDLE);
    int32_t w = 0;
    EXPECT_EQ(usb.Write(0, "x", 1, &w), 1);
    EXPECT_EQ(model->Received(), Bytes("x"));
    usb.Close();

    // A busy device stays in the list but cannot be opened. Open then answers kOpenListedBusy
    // instead of 0, so callers must compare with 1 and not just test for nonzero.
    drv.With([](qvsim::UsbDriverState& st) { st.busy = true; });
    EXPECT_EQ(usb.Open(), TQVUSB::kOpenListedBusy);
    EXPECT_EQ(usb.GetIsOpen(), 0);
    EXPECT_EQ(usb.hPrinter, QV_INVALID_HANDLE);
    EXPECT_EQ(usb.hDisplay, QV_INVALID_HANDLE);

    // Index 1 is not listed at all.
    COMM_SETTING s1 = UsbSetting(1, 5, 1);
    // The new setting alone changes the target: index 1 is in neither lookup, so the answer drops
    // from kOpenListedBusy to plain 0 although device 0 is still busy.
    usb.SetCommSetting(&s1);
    EXPECT_EQ(usb.Open(), 0);
}

TEST_F(QvusbTest, OpenWithoutAnyDeviceFailsAndHeldByNameIsNot1000) {
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 0, 1);
    usb.SetCommSetting(&s);
    // With nothing plugged, neither the name nor the list gives a device, and that is the plain 0.
    EXPECT_EQ(usb.Open(), 0);
    // Known by name but held: the list finds it too, so the answer is 1000.
    auto& drv = PlugDriver();
    drv.With([](qvsim::UsbDriverState& st) { st.busy = true; });
    EXPECT_EQ(usb.Open(), TQVUSB::kOpenListedBusy);
}

TEST_F(QvusbTest, OpenAppliesTheTimeOutsAndSetCommSettingReappliesThemAndSwitchesSubDevice) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    // The last four arguments are the read multiplier, read constant, write multiplier and write
    // constant. They all differ here, so two swapped fields would show in the checks below.
    COMM_SETTING s = UsbSetting(0, 5, 1, 1, 20, 3, 4000);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    auto snap = drv.Snapshot();
    // Device 5 opens both sub-devices, and both must get the same four values, not just the one
    // that I/O uses.
    for (int sub = 0; sub < 2; ++sub) {
        EXPECT_EQ(snap.timeouts[sub][0], 1u);
        EXPECT_EQ(snap.timeouts[sub][1], 20u);
        EXPECT_EQ(snap.timeouts[sub][2], 3u);
        EXPECT_EQ(snap.timeouts[sub][3], 4000u);
    }
    // Both open: UsbDevice 1 moves I/O to the display at once, 0 back.
    COMM_SETTING d = UsbSetting(0, 1, 1, 0, 10, 0, 9000);
    // On an open transport SetCommSetting does two things without reopening: it sends the new
    // time-outs to both sub-devices and picks the handle that GetHandle returns.
    ASSERT_EQ(usb.SetCommSetting(&d), 1);
    EXPECT_EQ(usb.GetHandle(), usb.hDisplay);
    EXPECT_EQ(drv.Snapshot().timeouts[0][3], 9000u);
    EXPECT_EQ(drv.Snapshot().timeouts[1][3], 9000u);
    COMM_SETTING p = UsbSetting(0, 0, 1);
    ASSERT_EQ(usb.SetCommSetting(&p), 1);
    EXPECT_EQ(usb.GetHandle(), usb.hPrinter);

    // The time-out request now fails and keeps failing past the Close. SetCommSetting reports it
    // with 0, and the later Open must fail too and give its printer handle back instead of staying
    // half open.
    drv.With([](qvsim::UsbDriverState& st) { st.failingControls = {IOCTL_PRN_SET_TIMEOUTS}; });
    EXPECT_EQ(usb.SetCommSetting(&p), 0);
    usb.Close();
    EXPECT_EQ(usb.Open(), 0);
    EXPECT_EQ(usb.hPrinter, QV_INVALID_HANDLE);
}

TEST_F(QvusbTest, RetargetedWorkersFollowTheSubDeviceSwitch) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 5, 0);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    int32_t w = 0;
    ASSERT_EQ(usb.Write(0, "to printer", 10, &w), 1);
    // The first ten bytes must have arrived before the switch; otherwise the final count of 10
    // could not show that the second write stayed away from the printer.
    ASSERT_TRUE(model->WaitReceived(10, 3000));
    // Switched while the threads run: the next bytes go to the display.
    COMM_SETTING d = UsbSetting(0, 1, 0);
    ASSERT_EQ(usb.SetCommSetting(&d), 1);
    // The threads hold a handle of their own, so the switch has to reach both of them as well as
    // the transport.
    EXPECT_EQ(usb.pSendThread->Handle(), usb.hDisplay);
    EXPECT_EQ(usb.pRecvThread->Handle(), usb.hDisplay);
    ASSERT_EQ(usb.Write(0, "to display", 10, &w), 1);
    // In this mode Write returns once the bytes are queued, so their arrival at the display is
    // polled for.
    EXPECT_TRUE(Eventually([&] { return drv.Snapshot().displayBytes.size() == 10; }));
    EXPECT_EQ(model->ReceivedCount(), 10u);
    EXPECT_EQ(usb.Close(), 1);
}

TEST_F(QvusbTest, SynchronousWriteTimeOutTakesTheDriversCount) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 0, 1);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    // The driver reports how many bytes it moved before the time-out, and Write succeeds only if
    // that is the whole request: 10 of 10 gives 1, while 4 of 10 gives 0 with a count of 4.
    const struct {
        int32_t moved;
        int32_t result;
    } cases[] = {{10, 1}, {4, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moved);
        drv.With([&](qvsim::UsbDriverState& st) { st.writeTimeoutAfter = c.moved; st.writes = 0; });
        // Starting at -1 makes the case with 0 bytes prove that Write stores the count even when
        // nothing moved.
        int32_t w = -1;
        EXPECT_EQ(usb.Write(0, "0123456789", 10, &w), c.result);
        EXPECT_EQ(w, c.moved);
        EXPECT_EQ(drv.Snapshot().writes, 1);   // error 121 ends the write at once
    }
}

TEST_F(QvusbTest, SynchronousWriteRetriesOtherErrorsWithinTheWriteTimeOut) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 0, 1, 0, 10, 0, 200);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    // Three writes fail and the fourth takes all 4 bytes, hence the 4 driver calls expected below.
    // Unlike error 121, these failures do not end the call.
    drv.With([](qvsim::UsbDriverState& st) { st.failWrites = 3; });
    int32_t w = 0;
    EXPECT_EQ(usb.Write(0, "abcd", 4, &w), 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(drv.Snapshot().writes, 4);

    // A device that never takes anything: the write gives up after its time-out.
    drv.With([](qvsim::UsbDriverState& st) { st.failWrites = 1000; });
    // Only a lower bound is checked: giving up before the 200 ms write constant would be wrong,
    // while a slow machine may take longer.
    uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(usb.Write(0, "abcd", 4, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_GE(qvplatform::SteadyMillis() - t0, 200u);
}

TEST_F(QvusbTest, SynchronousReadIsBoundedByTheReadTimeOuts) {
    PlugDriver();
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 0, 1, 0, 30);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    uint8_t buf[8] = {};
    int32_t got = -1;
    // No data within the 30 ms read constant is a failed read with a count of 0, not a successful
    // empty one.
    EXPECT_EQ(usb.Read(buf, 4, &got), 0);
    EXPECT_EQ(got, 0);
    model->Emit({0x12, 0x34});
    EXPECT_EQ(usb.Read(buf, 2, &got), 1);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    usb.Close();
    // After the close both calls return 0, and the count ends at 0 rather than keeping the 2 of
    // the earlier read.
    EXPECT_EQ(usb.Read(buf, 2, &got), 0);
    EXPECT_EQ(usb.Write(0, "a", 1, &got), 0);
    EXPECT_EQ(got, 0);
}

TEST_F(QvusbTest, AsynchronousModeQueuesBothWays) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 0, 0);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    ASSERT_NE(usb.pSendThread, nullptr);
    ASSERT_NE(usb.pRecvThread, nullptr);
    EXPECT_EQ(usb.Open(), 1);   // already open: no second set of threads

    std::vector<uint8_t> big(5000);
    // Byte i is i * 7 cut to eight bits. Because 7 is odd, all 256 values occur before the pattern
    // repeats.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    int32_t w = 0;
    EXPECT_EQ(usb.Write(0, big.data(), static_cast<int32_t>(big.size()), &w), 1);
    // The count of 5000 means accepted into the queue; delivery is checked separately through the
    // model.
    EXPECT_EQ(w, 5000);
    ASSERT_TRUE(model->WaitReceived(big.size(), 3000));
    EXPECT_EQ(model->Received(), big);
    // The pending count may reach 0 slightly after the last byte has arrived, so it is polled
    // instead of read once.
    EXPECT_TRUE(Eventually([&] { return usb.GetSendPending() == 0; }));
    // Pieces of the send block size: 1024 bytes each.
    EXPECT_EQ(drv.Snapshot().writes, 5);

    model->Emit({1, 2, 3, 4, 5});
    // Waits for all five bytes to be queued, since a read made earlier could find fewer.
    ASSERT_TRUE(Eventually([&] { return usb.GetRecvCount() == 5; }));
    uint8_t buf[8] = {};
    int32_t got = 0;
    // A short read returns 0 but still hands over what was there, so callers must look at the
    // count before dropping the buffer.
    EXPECT_EQ(usb.Read(buf, 8, &got), 0);   // fewer than asked
    EXPECT_EQ(got, 5);
    EXPECT_EQ(buf[4], 5);
    EXPECT_EQ(usb.Close(), 1);
    EXPECT_EQ(usb.pSendThread, nullptr);
}

TEST_F(QvusbTest, SenderCountsTheDriversWrittenBytesAfterATimeOut) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    COMM_SETTING s = UsbSetting(0, 0, 0);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    // The first piece stops after 3 bytes with error 121; the sender goes on
    // with the rest, so every byte arrives once, in order.
    drv.With([](qvsim::UsbDriverState& st) { st.writeTimeoutAfter = 3; });
    int32_t w = 0;
    ASSERT_EQ(usb.Write(0, "0123456789", 10, &w), 1);
    ASSERT_TRUE(model->WaitReceived(10, 3000));
    EXPECT_EQ(model->Received(), Bytes("0123456789"));
    // Two driver calls: the first moved 3 bytes, the second the remaining 7. Starting over after
    // the time-out would have sent "012" twice.
    EXPECT_EQ(drv.Snapshot().writes, 2);
}

// The budget is (multiplier * bytes + constant) / 10, rounded up: 5 * 1024 + 2000 = 7120 gives
// 712, and 1 * 11 = 11 gives 2. Rounding up keeps a 1 ms time-out from becoming no retries, while
// a time-out of 0 does give 0.
TEST(QvusbSender, RetryBudgetIsTheWriteTimeOutInTenMillisecondSteps) {
    const struct {
        uint32_t multiplier, constant, bytes, budget;
    } cases[] = {{0, 2000, 1024, 200}, {5, 2000, 1024, 712}, {0, 1, 1, 1}, {0, 0, 100, 0}, {1, 0, 11, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(TUsbSendThread::RetryBudget(c.multiplier, c.constant, c.bytes), c.budget)
            << c.multiplier << " " << c.constant << " " << c.bytes;
}

TEST_F(QvusbTest, SetNoFlowWaitsForTheFlowBitAtMost101Passes) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    EXPECT_EQ(usb.SetNoFlow(1), 0);   // closed
    COMM_SETTING s = UsbSetting(0, 0, 1);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);

    EXPECT_EQ(usb.SetNoFlow(1), 1);
    // Turning the flow bit on sends the value 2, turning it off sends 0. One entry per call shows
    // that the first pass was enough here.
    EXPECT_EQ(drv.Snapshot().flowSets, (std::vector<uint16_t>{2}));

    EXPECT_EQ(usb.SetNoFlow(0), 1);
    EXPECT_EQ(drv.Snapshot().flowSets, (std::vector<uint16_t>{2, 0}));

    // The status now keeps reporting bit 0x02, so switching it off can never be confirmed. The
    // record is cleared first so that it counts this call alone.
    drv.With([](qvsim::UsbDriverState& st) { st.status = 0x02; st.flowSets.clear(); });
    EXPECT_EQ(usb.SetNoFlow(0), 0);
    // The value is sent again in every pass, so the length of the record equals the number of
    // passes made before giving up.
    EXPECT_EQ(drv.Snapshot().flowSets.size(), static_cast<size_t>(TQVUSB::kNoFlowPasses));

    // Without a readable status the switch cannot be confirmed, which also counts as failure.
    drv.With([](qvsim::UsbDriverState& st) { st.status = 0; st.failingControls = {IOCTL_PRN_GET_STATUS}; });
    EXPECT_EQ(usb.SetNoFlow(0), 0);
}

TEST_F(QvusbTest, OnLineStatusAndReset) {
    auto& drv = PlugDriver();
    TQVUSB usb(IF_USB);
    // A closed transport answers 0, the same as an off-line device; -1 is kept for an open one
    // whose status request fails, as checked below.
    EXPECT_EQ(usb.GetIsOnLine(), 0);   // closed
    EXPECT_EQ(usb.ResetDevice(), 0);
    COMM_SETTING s = UsbSetting(0, 0, 1);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    EXPECT_EQ(usb.GetIsOnLine(), 1);
    drv.With([](qvsim::UsbDriverState& st) { st.status = 0x01; });
    EXPECT_EQ(usb.GetIsOnLine(), 0);
    drv.With([](qvsim::UsbDriverState& st) { st.failingControls = {IOCTL_PRN_GET_STATUS}; });
    EXPECT_EQ(usb.GetIsOnLine(), -1);
    // The reset goes through while the status request is still failing, so it does not depend on a
    // readable status.
    EXPECT_EQ(usb.ResetDevice(), 1);
    EXPECT_EQ(drv.Snapshot().resets, 1);
}

TEST_F(QvusbTest, PortInfoFromTheDriver) {
    auto& drv = PlugDriver();
    drv.With([](qvsim::UsbDriverState& st) {
        st.product = "QV-K200";
        st.serial = "K2000042";
        st.interfaceString = "WL-N12";
    });
    TQVUSB usb(IF_USB);
    USB_IF_INFO closed;
    // A marker value that no on-board code in these tests uses, so an untouched field can be told
    // from a rewritten one.
    closed.ISOnBord = 7;
    usb.GetPortInfo(&closed);
    EXPECT_EQ(closed.szUSBProductVersion, "");
    EXPECT_EQ(closed.szUSBDriverVersion, "");
    EXPECT_EQ(closed.ISOnBord, 7);   // a failed flag request keeps it

    COMM_SETTING s = UsbSetting(0, 0, 1);
    usb.SetCommSetting(&s);
    ASSERT_EQ(usb.Open(), 1);
    USB_IF_INFO info;
    EXPECT_EQ(usb.GetPortInfo(&info), 0);
    EXPECT_EQ(info.szUSBProductVersion, "2.10");
    EXPECT_EQ(info.szUSBDriverVersion, "1.03");
    EXPECT_EQ(info.szUSBProductName, "QV-K200");
    EXPECT_EQ(info.szUSBSerialNumber, "K2000042");
    EXPECT_EQ(info.szUSBWLString, "WL-N12");
    EXPECT_EQ(info.IsExFlow, 1);   // flags 0x0A
    EXPECT_EQ(info.ISOnBord, 2);

    drv.With([](qvsim::UsbDriverState& st) {
        st.hasStringBlock = true;
        // The block replaces the product and serial texts set above. As info is reused, the empty
        // results also prove that the old names are cleared.
        st.stringBlock = qvsim::UsbStringBlock({});   // the language list alone
        st.interfaceFlags = 0x24;
        st.driverVersion = 0x1A05;
    });
    usb.GetPortInfo(&info);
    EXPECT_EQ(info.szUSBProductName, "");
    EXPECT_EQ(info.szUSBSerialNumber, "");
    EXPECT_EQ(info.IsExFlow, 0);
    EXPECT_EQ(info.ISOnBord, 4);
    // Versions are printed in hexadecimal, high byte first: 0x1A05 becomes 1A.05, and the low byte
    // keeps its leading zero.
    EXPECT_EQ(info.szUSBDriverVersion, "1A.05");
}

TEST(QvusbInfo, OnBoardCodeTable) {
    // Codes belong to combinations, not single bits: 0x04 gives 1 and 0x40 gives 5, but 0x44 gives
    // 0, as does 0x0C. Some bits make no difference, as 0x06 gives the same 1 as 0x04.
    const struct {
        uint32_t flags;
        int32_t code;
    } cases[] = {{0x0A, 2}, {0x24, 4}, {0x14, 0}, {0x04, 1}, {0x06, 1}, {0x40, 5},
                 {0x10, 0}, {0x00, 0}, {0x0C, 0}, {0x44, 0}, {0x80 | 0x08, 2}};
    for (const auto& c : cases) EXPECT_EQ(TQVUSB::OnBoardCode(c.flags), c.code) << std::hex << c.flags;
}

TEST(QvusbInfo, StringWalkStopsAtTheReturnedBytes) {
    std::vector<uint8_t> b = qvsim::UsbStringBlock({"MAKER", "MODEL", "SERIAL"});
    USB_IF_INFO info;
    // The fields go by position: the first text after the language list is skipped, the second is
    // the product name and the third the serial number.
    TQVUSB::WalkStrings(b.data(), static_cast<int32_t>(b.size()), &info);
    EXPECT_EQ(info.szUSBProductName, "MODEL");
    EXPECT_EQ(info.szUSBSerialNumber, "SERIAL");
    // Cut inside the serial number: the walk stops before it.
    TQVUSB::WalkStrings(b.data(), static_cast<int32_t>(b.size()) - 1, &info);
    EXPECT_EQ(info.szUSBProductName, "MODEL");
    // The serial number was filled by the walk before, so the empty text shows that each walk
    // clears the fields first and never keeps a partial value.
    EXPECT_EQ(info.szUSBSerialNumber, "");
    // A zero-length descriptor ends the walk instead of looping on it.
    std::vector<uint8_t> z = {4, 3, 9, 4, 0, 3, 0, 0};
    TQVUSB::WalkStrings(z.data(), static_cast<int32_t>(z.size()), &info);
    // The name still held MODEL from the previous walk, so it must be cleared even when the walk
    // finds no text.
    EXPECT_EQ(info.szUSBProductName, "");
    std::string s;
    TQVUSB::FormatVersion(0x01, 0x03, &s);
    EXPECT_EQ(s, "1.03");
}

// Removal: the endpoint vanishing posts a notice; pumping it on the owner
// thread closes the transport.
class QvusbRemovalTest : public QvusbTest {
protected:
    void SetUp() override {
        QvusbTest::SetUp();
        PortSetFactory(nullptr);
        PortTableInit(nullptr);
        ASSERT_EQ(PortCreate(IF_USB), IF_USB);
        // The cast gives null if the table made another type, and the check below then stops the
        // test before the pointer is used.
        usb = dynamic_cast<TQVUSB*>(PortGet(IF_USB));
        ASSERT_NE(usb, nullptr);
    }
    void TearDown() override {
        PortDelete(IF_USB);
        PortTableTerm();
        QvusbTest::TearDown();
    }
    TQVUSB* usb = nullptr;
};

TEST_F(QvusbRemovalTest, UnplugClosesTheTransportInBothModes) {
    // Both passes use the same transport object, so the first must leave it closed and ready to
    // open again.
    for (int32_t synchro : {0, 1}) {
        SCOPED_TRACE(synchro);
        auto& drv = PlugDriver();
        // A short write time-out: the synchronous write retries a gone device until it runs out.
        COMM_SETTING s = UsbSetting(0, 5, synchro, 0, 10, 0, 200);
        usb->SetCommSetting(&s);
        ASSERT_EQ(usb->Open(), 1);
        int32_t w = 0;
        ASSERT_EQ(usb->Write(0, "ab", 2, &w), 1);
        ASSERT_TRUE(model->WaitReceived(2, 3000));
        // Emptied so that the next pass cannot have its wait for 2 bytes met by these.
        model->ClearReceived();

        drv.Unplug();
        if (synchro) {
            // Nothing runs on its own: the next call finds the device gone.
            EXPECT_EQ(usb->Write(0, "cd", 2, &w), 0);
        }
        // The notice arrives on the owner thread when it pumps.
        EXPECT_TRUE(Eventually([&] {
            // Pumping has to happen inside the polled condition: the notice is only handled on
            // this thread, so waiting without it would never see the transport close.
            qvplatform::EventPumpPump();
            return usb->GetIsOpen() == 0;
        }));
        EXPECT_EQ(usb->Write(0, "ef", 2, &w), 0);
        EXPECT_EQ(usb->GetIsOnLine(), 0);

        // Plugged in again, it opens again.
        drv.Plug();
        // Opens without another SetCommSetting, so the stored setting has to survive the close
        // caused by the removal.
        ASSERT_EQ(usb->Open(), 1);
        EXPECT_EQ(usb->Close(), 1);
    }
}

TEST_F(QvusbRemovalTest, NoticeLeavesAWorkingDeviceOpen) {
    PlugDriver();
    COMM_SETTING s = UsbSetting(0, 0, 1);
    usb->SetCommSetting(&s);
    ASSERT_EQ(usb->Open(), 1);
    // Another device went away: our status request still works.
    qvplatform::EventPumpPost({qvplatform::EventTarget::Usb, TQVUSB::WM_DEVICECHANGE,
                               TQVUSB::DBT_DEVICEREMOVECOMPLETE, 0});
    // The result 1 shows that the notice was really handled, so the port staying open is a
    // decision and not a message left in the queue.
    EXPECT_EQ(qvplatform::EventPumpPump(), 1);
    EXPECT_EQ(usb->GetIsOpen(), 1);
    // Other messages are not acted on.
    EXPECT_EQ(TQVUSB::UsbWndProc(TQVUSB::WM_DEVICECHANGE, 0x8000, 0), 0);
    EXPECT_EQ(usb->GetIsOpen(), 1);
}

}  // namespace

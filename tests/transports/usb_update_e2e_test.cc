// Full firmware updates over both USB kinds against the simulated printer,
// whose restarts take the USB device away for a while; the vendor kind
// also asynchronously (sender and receiver threads) and unplugged in the
// middle of a transfer, which must end the write with a code, leave the
// transport closed and not hang.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "e2e/update_fixture.h"
#include "flashwriter/file_writer.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/identification.h"
#include "platform/event_pump.h"
#include "support/debug.h"
#include "support/message_capture.h"
#include "transports/qvusb.h"
#include "usb_sim_fixture.h"

namespace {

using namespace qvupdate;

constexpr int32_t kBootNotChecked = 4;

class UsbUpdateTest : public qvtest::UsbSimTest {
protected:
    void SetUp() override {
        UsbSimTest::SetUp();
        model = std::make_unique<qvsim::PrinterModel>(OldPrinter());
    }
    void TearDown() override {
        model->Extension<qvsim::MemoryModeState>().onRestart = nullptr;
        if (driver) driver->JoinResetHooks();
        if (prn) prn->JoinResetHooks();
        UsbSimTest::TearDown();
    }
    // A restart after mode-out unplugs the device for its length.
    void RestartsUnplug() {
        model->Extension<qvsim::MemoryModeState>().onRestart = [this](uint32_t ms) {
            if (driver && driver->Plugged()) driver->Restart(ms);
            if (prn && prn->Plugged()) prn->Restart(ms);
        };
    }
    void ExpectUpdated(const UpdateSet& set, bool blocks) {
        ExpectFlashHolds(*model, set.rewrite);
        ExpectFlashHolds(*model, set.boot);
        ExpectFlashHolds(*model, set.main);
        qvsim::FlashMemoryState& flash = model->Extension<qvsim::FlashMemoryState>();
        EXPECT_EQ(flash.transfersEnded, 3u);
        EXPECT_EQ(flash.blocksWritten > 0, blocks);
        EXPECT_EQ(flash.recordsWritten > 0, !blocks);
        EXPECT_EQ(model->Profile().mainVersion, "3.10 ESC/POS");
        EXPECT_EQ(model->Mode(), qvsim::kModeNormal);
    }
    // Pulls the cable in the middle of the main file (the last of the set).
    std::thread PullDuringMain(qvsim::UsbDriverEndpoint& drv) {
        return std::thread([this, &drv] {
            qvsim::PrinterModel& m = *model;
            qvsim::FlashMemoryState& flash = m.Extension<qvsim::FlashMemoryState>();
            uint32_t before = 0;
            Eventually([&] {
                std::lock_guard<std::recursive_mutex> g(m.Lock());
                before = flash.blocksWritten;
                return flash.transfersEnded >= 2;
            }, 30000);
            Eventually([&] {
                std::lock_guard<std::recursive_mutex> g(m.Lock());
                return flash.blocksWritten >= before + 2;
            }, 30000);
            drv.Unplug();
        });
    }
    int32_t RunSet(const UpdateSet& set, const TempFolder& dir, std::vector<std::string> args) {
        args.push_back(dir.Write("rewrite.mot", set.rewrite.text));
        args.push_back(dir.Write("boot.mot", set.boot.text));
        args.push_back(dir.Write("main.mot", set.main.text));
        return RunBurnix(args);
    }
};

TEST_F(UsbUpdateTest, VendorDriverBlocksAndRecords) {
    for (bool blocks : {true, false}) {
        SCOPED_TRACE(blocks ? "blocks" : "records");
        model = std::make_unique<qvsim::PrinterModel>(OldPrinter());
        PlugDriver();
        RestartsUnplug();
        UpdateSet set;
        TempFolder dir;
        MessageCapture messages;
        std::vector<std::string> args{"-u0"};
        if (!blocks) args.push_back("-h0");
        EXPECT_EQ(RunSet(set, dir, args), 0) << MessageCapture::Text();
        EXPECT_NE(MessageCapture::Text().find("\n[USB I/F Information]\n"), std::string::npos);
        ExpectUpdated(set, blocks);
        // Restarted through the driver after the rewrite and main files, not after the boot file.
        EXPECT_EQ(driver->Snapshot().resets, 2);
        model->Extension<qvsim::MemoryModeState>().onRestart = nullptr;
        driver->JoinResetHooks();
        driver.reset();
    }
}

TEST_F(UsbUpdateTest, UnpluggedPrinterEndsTheRunWithItsCode) {
    auto& drv = PlugDriver();
    UpdateSet set;
    TempFolder dir;
    MessageCapture messages;
    std::thread puller = PullDuringMain(drv);
    uint64_t t0 = qvplatform::SteadyMillis();
    const int32_t code = RunSet(set, dir, {"-u0"});
    puller.join();
    // The failed transfer is followed by the writer's own reconnection and
    // reset waits (the printer stays away), so the run takes a while, but
    // it ends, with a failure code that its report names.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 1);
    EXPECT_LT(qvplatform::SteadyMillis() - t0, 120000u);
    EXPECT_NE(MessageCapture::Text().find("  Exit Code         " + std::to_string(code) + "\n"), std::string::npos);
}

TEST_F(UsbUpdateTest, WlProductNamesChangeTheWritersRules) {
    // "WL-N11": record by record; "WL-N12": the pre-mode-in command first.
    // Neither is restarted through the driver: they restart by themselves.
    for (const char* product : {"QV-T88 WL-N11", "QV-T88 WL-N12"}) {
        SCOPED_TRACE(product);
        const bool n11 = std::string(product).find("N11") != std::string::npos;
        model = std::make_unique<qvsim::PrinterModel>(OldPrinter());
        auto& drv = PlugDriver();
        drv.With([&](qvsim::UsbDriverState& st) { st.product = product; });
        RestartsUnplug();
        UpdateSet set;
        TempFolder dir;
        MessageCapture messages;
        // The main file alone: written, with the warning that the boot version went unchecked.
        EXPECT_EQ(RunBurnix({"-u0", dir.Write("main.mot", set.main.text)}), kBootNotChecked) << MessageCapture::Text();
        ExpectFlashHolds(*model, set.main);
        qvsim::FlashMemoryState& flash = model->Extension<qvsim::FlashMemoryState>();
        EXPECT_EQ(flash.recordsWritten > 0, n11);
        EXPECT_EQ(flash.blocksWritten > 0, !n11);
        EXPECT_EQ(model->Extension<qvsim::MemoryModeState>().preModeInSeen, !n11);
        EXPECT_EQ(drv.Snapshot().resets, 0);
        model->Extension<qvsim::MemoryModeState>().onRestart = nullptr;
        driver->JoinResetHooks();
        driver.reset();
    }
}

TEST_F(UsbUpdateTest, PrinterClass) {
    PlugPrinterClass();
    RestartsUnplug();
    UpdateSet set;
    TempFolder dir;
    MessageCapture messages;
    EXPECT_EQ(RunSet(set, dir, {"-up0"}), 0) << MessageCapture::Text();
    ExpectUpdated(set, true);
}

// The writer driven on a manager with Synchro 0: the vendor transport's
// sender and receiver carry the records and blocks.
class UsbAsyncWrite : public UsbUpdateTest {
protected:
    void SetUp() override {
        UsbUpdateTest::SetUp();
        comm = std::make_unique<TQVComm>();
        comm->pDebug = &debug;
        comm->Setting = qvtest::UsbSetting(0, 0, 0);
        comm->SetDefaultTimeouts();
    }
    void TearDown() override {
        comm.reset();
        UsbUpdateTest::TearDown();
    }
    TDebug debug;
    std::unique_ptr<TQVComm> comm;
};

TEST_F(UsbAsyncWrite, CarriesBlocksAndRecords) {
    PlugDriver();
    for (int lowSpeed : {0, 1}) {
        SCOPED_TRACE(lowSpeed ? "records" : "blocks");
        FirmwareImage img = MakeImage('M', 0x42, "3.10 ESC/POS", 0x200000, 12000, 250, 7);
        TempFolder dir;
        std::string path = dir.Write("main.mot", img.text);
        comm->fLowSpeed = lowSpeed;
        ASSERT_EQ(comm->Open(), 1);
        ASSERT_NE(dynamic_cast<TQVUSB*>(PortGet(IF_USB))->pSendThread, nullptr);
        ASSERT_EQ(ReadPrinterInfo(*comm, 1, 1), 1);
        TFirmwareFile file(&debug);
        ASSERT_EQ(file.Load(path), 0);
        file.nFileIndex = 0;
        EXPECT_EQ(WriteFirmwareFile(*comm, file), 0);
        comm->Close();
        ExpectFlashHolds(*model, img);
        EXPECT_EQ(model->Profile().mainVersion, "3.10 ESC/POS");
    }
}

TEST_F(UsbAsyncWrite, UnplugDuringATransferEndsTheWriteAndClosesThePort) {
    for (int32_t synchro : {0, 1}) {
        SCOPED_TRACE(synchro);
        auto& drv = PlugDriver();
        comm->Setting.Synchro = synchro;
        FirmwareImage img = MakeImage('M', 0x42, "3.10 ESC/POS", 0x200000, 60000, 250, 7);
        TempFolder dir;
        std::string path = dir.Write("main.mot", img.text);
        comm->fLowSpeed = 0;
        ASSERT_EQ(comm->Open(), 1);
        ASSERT_EQ(ReadPrinterInfo(*comm, 1, 1), 1);
        TFirmwareFile file(&debug);
        ASSERT_EQ(file.Load(path), 0);
        file.nFileIndex = 0;
        // Pull the cable once some blocks have arrived.
        std::thread puller([&] {
            qvsim::FlashMemoryState& flash = model->Extension<qvsim::FlashMemoryState>();
            Eventually([&] {
                std::lock_guard<std::recursive_mutex> g(model->Lock());
                return flash.blocksWritten >= 2;
            }, 20000);
            drv.Unplug();
        });
        uint64_t t0 = qvplatform::SteadyMillis();
        const int32_t code = WriteFirmwareFile(*comm, file);
        puller.join();
        // Synchronous writes fail at once; the threaded path ends when the
        // writer's own status waits run out. Which code depends on the step
        // the cable was pulled in; success it never is.
        EXPECT_NE(code, 0);
        EXPECT_LT(qvplatform::SteadyMillis() - t0, 45000u);
        // The removal notice reaches the owner thread whenever it pumps.
        EXPECT_TRUE(Eventually([&] {
            qvplatform::EventPumpPump();
            return PortGetIsOpen(IF_USB) == 0;
        }));
        comm->Close();
        driver.reset();
    }
}

}  // namespace

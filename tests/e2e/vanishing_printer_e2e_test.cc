// A printer that stops answering at some point of an update (silent from a
// query on, restarting for too long, its line gone) ends the run with the
// no-response code of that step, never with the codes of a printer that
// answered wrongly (205 another printer ID, 600/601 high-speed information).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/update_fixture.h"
#include "platform/clock.h"
#include "support/message_capture.h"

namespace {

using namespace qvupdate;

struct Vanish {
    const char* name;
    const char* fault;          // the simulator's fault script from the start
    const char* restartMs;      // the printer's restart time
    bool stopDuringBlocks;      // the printer stops reading and answering once a block is written
    std::set<int32_t> codes;    // what the run may end with
    const char* line;           // a log line that shows the step
};

class VanishingPrinter : public ::testing::TestWithParam<Vanish> {};

TEST_P(VanishingPrinter, EndsWithTheNoResponseCodeOfItsStep) {
    const Vanish& v = GetParam();
    UpdateSet set;
    TempFolder dir;
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    qvtest::DeviceMap map;
    qvsim::PrinterProfile profile = OldPrinter();
    profile.extra["restart_ms"] = v.restartMs;
    qvtest::SimPrinter sim(profile);
    ASSERT_TRUE(sim.model.Faults().AddText(v.fault, nullptr));
    map.Add("COM1", sim.pty.Path());

    std::atomic<bool> done{false};
    std::thread killer;
    if (v.stopDuringBlocks) {
        // Frozen, not gone: a pty given up would let another test's printer
        // take its number, and the writer would find that one.
        killer = std::thread([&] {
            while (!done && qvsim::ReadFlashCounts(sim.model).blocksWritten < 1) qvplatform::SleepMs(1);
            if (!done) sim.pty.SetPaused(true);
        });
    }
    MessageCapture messages;
    const int32_t r = RunBurnix({"-c1", "-d0", b, m});
    done = true;
    if (killer.joinable()) killer.join();

    EXPECT_TRUE(v.codes.count(r)) << "ended with " << r << "\n" << MessageCapture::Text();
    EXPECT_NE(MessageCapture::Text().find(v.line), std::string::npos) << MessageCapture::Text();
}

// The printer is lost while it restarts after the first file, and another
// printer (of another ID) gets its port, as a pty's or a USB serial
// adapter's number goes to the next comer: that is the printer lost (401),
// not files of another printer ID (205), and the other printer gets nothing.
TEST(VanishingPrinterReplaced, AnotherPrinterAtThePortIsTheLostPrinter) {
    UpdateSet set;
    TempFolder dir;
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    qvtest::DeviceMap map;
    qvtest::SimPrinter sim(OldPrinter());
    qvsim::PrinterProfile otherProfile;
    otherProfile.printerId = 0x21;
    otherProfile.memoryPrinterId = 0x21;
    qvtest::SimPrinter other(otherProfile);
    map.Add("COM1", sim.pty.Path());
    std::atomic<bool> done{false};
    std::thread swap([&] {
        while (!done && qvsim::ReadFlashCounts(sim.model).transfersEnded < 1) qvplatform::SleepMs(1);
        if (done) return;
        map.Replace("COM1", other.pty.Path());
        sim.pty.SetPaused(true);
    });
    MessageCapture messages;
    const int32_t r = RunBurnix({"-c1", "-d0", b, m});
    done = true;
    swap.join();
    EXPECT_EQ(r, 401) << MessageCapture::Text();
    EXPECT_EQ(other.model.CommandCount("mode-in"), 0u);   // asked who it is, then left alone
    EXPECT_TRUE(qvsim::FlashWrittenRanges(other.model).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Points, VanishingPrinter,
    ::testing::Values(
        // Silent once in memory-writing mode: the identification fails (was
        // 205, from the memory ID 255 that silence left).
        Vanish{"AfterModeIn", "silent 1D4901 +1", "300", false, {101},
               "ERROR : Can't communicate with the printer."},
        // Silent at the block-size query: the identification fails (was 601).
        Vanish{"AtTheBlockSize", "silent 1C7C4DA229", "300", false, {101},
               "ERROR : Can't communicate with the printer."},
        // Silent at the writer's own ID check (was 205).
        Vanish{"AtTheWritersIdCheck", "silent 1D4901 +2", "300", false, {401},
               "ERROR : Communication Error.\n\tThere is no response from the printer."},
        // Restarting after the first file for longer than the writer waits:
        // the second file's ID check gets no answer (was 205).
        Vanish{"RestartingTooLong", "", "60000", false, {401},
               "ERROR : Communication Error.\n\tThere is no response from the printer."},
        // The printer freezes in the middle of the blocks (reads nothing,
        // answers nothing): the sends back up or nothing answers.
        Vanish{"FrozenDuringBlocks", "", "300", true, {400, 401}, "ERROR : Communication Error."}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace

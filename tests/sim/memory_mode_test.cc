// The simulated printer's memory-writing mode and speed negotiation,
// driven in-process.
#include "memory_mode.h"

#include <gtest/gtest.h>

#include <thread>

#include "negotiation.h"
#include "printer_model.h"

namespace {

using qvsim::Bytes;
using qvsim::PrinterModel;

// Takes a model through mode-in, queries, speed change, echo and mode-out, checking replies and
// mode after the steps. Ask sends bytes and takes the output due at once; the model remembers its
// mode and any half-received command between calls. What a reply cannot show, such as a restart or
// a change of line speed, is seen through callbacks set on the model's extensions.
const Bytes kModeIn{0x1C, 0x7C, 0x4D, 0xA0, 'M', 'O', 'D', 'E', 'I', 'N'};
const Bytes kModeOut{0x1C, 0x7C, 0x4D, 0xA1, 'M', 'O', 'D', 'E', 'O', 'U', 'T'};
const Bytes kPrinterId{0x1D, 0x49, 0x01};

Bytes Ask(PrinterModel& m, const Bytes& b) {
    m.Feed(b.data(), b.size());
    Bytes out;
    m.TakeDueOutput(&out);
    return out;
}

Bytes Item(uint8_t n) { return Bytes{0x1C, 0x7C, 0x4D, 0xA2, n}; }

TEST(SimMemoryMode, ModeInIdentityItemsAndRestart) {
    qvsim::PrinterProfile p;
    p.memoryPrinterId = 0x21;
    // Item 20 is answered from this entry of the profile.
    p.info03[20] = 0x40;
    p.extra["restart_ms"] = "50";
    p.extra["hs_version"] = "none";
    PrinterModel m(p);
    EXPECT_TRUE(Ask(m, Item(20)).empty());   // no items in normal mode
    EXPECT_EQ(Ask(m, kModeIn), (Bytes{0x31, 0x81, 0x00}));
    EXPECT_EQ(m.Mode(), qvsim::kModeMemory);
    EXPECT_EQ(Ask(m, kPrinterId), (Bytes{'1', 0x21, 0x00}));
    EXPECT_EQ(Ask(m, Item(20)), (Bytes{'1', 0x40, 0x00}));
    EXPECT_EQ(Ask(m, Item(0x0A)), (Bytes{'1', 100, 0x00}));
    EXPECT_EQ(Ask(m, Item(0x28)), (Bytes{'1', 0x00}));
    EXPECT_EQ(Ask(m, Item(0x29)), (Bytes{'1', '4', 0x00}));
    EXPECT_TRUE(Ask(m, Item(33)).empty());   // an item the printer does not know

    uint32_t restartMs = 0;
    // Set before the mode-out, which sends no reply: the callback is how the test sees the restart
    // and its length.
    m.Extension<qvsim::MemoryModeState>().onRestart = [&](uint32_t ms) { restartMs = ms; };
    EXPECT_TRUE(Ask(m, kModeOut).empty());
    EXPECT_EQ(restartMs, 50u);
    EXPECT_TRUE(Ask(m, kPrinterId).empty());   // lost while restarting
    // Longer than the 50 ms restart set in the profile.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The query is split over two feeds: 1D alone gives nothing, and the rest completes it. Normal
    // mode answers with the bare ID, without the '1' and 00 of memory mode.
    EXPECT_TRUE(Ask(m, Bytes{0x1D}).empty());
    EXPECT_EQ(Ask(m, Bytes{0x49, 0x01}), Bytes{0x20});   // back in normal mode
}

TEST(SimMemoryMode, StuckPrinterWaitsForZeros) {
    qvsim::PrinterProfile p;
    p.extra["stuck_zeros"] = "3";
    p.extra["start_mode"] = "memory";
    PrinterModel m(p);
    EXPECT_TRUE(Ask(m, kPrinterId).empty());
    // The three zeros free the printer, and the query behind them in the same feed is answered.
    // The query before them was lost.
    EXPECT_EQ(Ask(m, Bytes{0x00, 0x00, 0x00, 0x1D, 0x49, 0x01}), (Bytes{'1', 0x20, 0x00}));
}

TEST(SimNegotiation, RefusalsAcceptanceAndEcho) {
    qvsim::PrinterProfile p;
    p.extra["baud_refuse"] = "115200";
    PrinterModel m(p);
    ASSERT_TRUE(m.AddFaults("echo-corrupt 42", nullptr));
    uint32_t switched = 0;
    m.Extension<qvsim::LineSpeedState>().onBaudChange = [&](uint32_t b) { switched = b; };
    Ask(m, kModeIn);
    // The speed byte counts units of 2400: 30 is 48, so 115200, which the profile refuses; 18 is
    // 24, so 57600.
    EXPECT_EQ(Ask(m, Bytes{0x1C, 0x68, 0x00, 0x30, 0x01, 0x01, 0x01}), (Bytes{0x31, 0x01, 0x00}));
    EXPECT_EQ(Ask(m, Bytes{0x1C, 0x68, 0x00, 0x18, 0x01, 0x01, 0x01}), (Bytes{0x31, 0x81, 0x00}));
    EXPECT_EQ(switched, 57600u);
    EXPECT_EQ(Ask(m, Bytes{0x1C, 0x1D, 0x11, 0x13}), (Bytes{0x1C, 0x1D, 0x11, 0x13}));   // echoed raw
    // The rule inverts this one byte, 42 to BD; its neighbour comes back unchanged.
    EXPECT_EQ(Ask(m, Bytes{0x42, 0x43}), (Bytes{0xBD, 0x43}));
    EXPECT_EQ(Ask(m, Bytes{0x00}), Bytes{0x00});
    EXPECT_EQ(m.Mode(), qvsim::kModeMemory);

    // The mode-out is obeyed, not echoed, so the echo is over after the 00.
    Ask(m, kModeOut);   // the restart returns to the normal speed
    EXPECT_EQ(switched, 19200u);
}

}  // namespace

// The OS layer: clock, settings, device names, event pump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clock.h"
#include "platform/device_names.h"
#include "platform/event_pump.h"
#include "platform/settings.h"
#include "platform/udp_socket.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

// The status receiver's stop relies on this wake reaching its own wait.
TEST(UdpSocket, WakeWaiterReachesTheSocketsOwnWaitOnceItHasAPort) {
    const intptr_t sock = UdpCreate();
    ASSERT_NE(sock, -1);
    EXPECT_EQ(UdpWakeWaiter(sock), -1);   // no port before the first send
    // A send gives it a port; port 9 (discard) is not expected to answer.
    ASSERT_EQ(UdpSendTo(sock, "127.0.0.1", 9, "x", 1), 1);
    // The wake is sent before anyone waits, so the wait below passes only if the wake stays
    // pending on the socket.
    ASSERT_EQ(UdpWakeWaiter(sock), 0);
    // Long enough never to end by itself here: a result of 1 is the wake.
    uint8_t buf[16];
    // Starts at a non-zero value so that the loop runs. The wake reads as 0 bytes, which ends the
    // loop; another result uses up one of the three tries.
    int32_t n = -1;
    // Windows may hand out the discard port's unreachable notice first.
    for (int i = 0; i < 3 && n != 0; ++i) {
        ASSERT_EQ(UdpWaitReadable(sock, 10000), 1);
        n = UdpRecvFrom(sock, buf, sizeof buf, nullptr);
    }
    EXPECT_EQ(n, 0);
    UdpClose(sock);
}

TEST(Clock, WaitIsScaledAndSleepIsNot) {
    const char* env = std::getenv("QVLNK_WAIT_SCALE");
    double expected = env ? std::strtod(env, nullptr) : 1.0;
    EXPECT_DOUBLE_EQ(WaitScale(), expected);

    uint64_t t0 = SteadyMillis();
    Wait(200);
    uint64_t waited = SteadyMillis() - t0;
    // Only a lower bound is checked, since a busy machine may take longer. With a scale of 0.5 the
    // wait must last at least 100 - 1 = 99 ms; the 1 allows for rounding to whole milliseconds.
    EXPECT_GE(waited, static_cast<uint64_t>(200 * WaitScale()) - 1);

    t0 = SteadyMillis();
    SleepMs(30);
    EXPECT_GE(SteadyMillis() - t0, 29u);
    // The tick count may step by 16 ms (Windows).
    uint32_t tick = TickCount();
    SleepMs(50);
    // A 50 ms sleep may show as about 34 on a clock with 16 ms steps, hence 30. The unsigned
    // 32-bit difference stays right when the counter wraps between the readings.
    EXPECT_GE(static_cast<uint32_t>(TickCount() - tick), 30u);
    std::tm now = LocalTime();
    // tm_year counts from 1900, so 120 stands for 2020.
    EXPECT_GE(now.tm_year, 120);
}

TEST(Settings, Values) {
    qvtest::SetEnv("QVLNK_TEST_TEXT", "abc");
    qvtest::SetEnv("QVLNK_TEST_EMPTY", "");
    qvtest::UnsetEnv("QVLNK_TEST_UNSET");
    EXPECT_EQ(GetSetting("QVLNK_TEST_TEXT", "x"), "abc");
    // A variable that is set but empty counts as unset and gives the fallback.
    EXPECT_EQ(GetSetting("QVLNK_TEST_EMPTY", "x"), "x");
    EXPECT_EQ(GetSetting("QVLNK_TEST_UNSET", "x"), "x");
    EXPECT_EQ(GetSetting("QVLNK_TEST_UNSET"), "");

    struct IntCase { const char* value; long expected; };
    // The whole text must be a number: "12ab" gives the fallback 5, not 12. A 0x prefix is read as
    // hexadecimal.
    for (const IntCase& c : {IntCase{"42", 42}, IntCase{"-7", -7}, IntCase{"0x10", 16}, IntCase{"12ab", 5},
                             IntCase{"", 5}, IntCase{"abc", 5}}) {
        qvtest::SetEnv("QVLNK_TEST_INT", c.value);
        EXPECT_EQ(GetSettingInt("QVLNK_TEST_INT", 5), c.expected) << c.value;
    }
    struct BoolCase { const char* value; bool fallback; bool expected; };
    // Only an empty value gives the fallback. Text that is not a known yes, such as "2", means
    // false even where the fallback is true.
    for (const BoolCase& c : {BoolCase{"1", false, true}, BoolCase{"YES", false, true}, BoolCase{"true", false, true},
                              BoolCase{"On", false, true}, BoolCase{"0", true, false}, BoolCase{"no", true, false},
                              BoolCase{"2", true, false}, BoolCase{"", true, true}, BoolCase{"", false, false}}) {
        qvtest::SetEnv("QVLNK_TEST_BOOL", c.value);
        EXPECT_EQ(GetSettingBool("QVLNK_TEST_BOOL", c.fallback), c.expected) << '"' << c.value << '"';
    }
}

// Each test gets its own folder and map path, but the map file exists only once Write is called.
// The second variable keeps the machine's real devices out of the results, and TearDown removes
// both so that later tests in the process do not see them.
class DeviceMap : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qvtest::MakeTempFolder("qvlnk-devmap");
        ASSERT_FALSE(dir.empty());
        path = dir + "/map";
        qvtest::SetEnv("QVLNK_DEVICE_MAP", path);
        qvtest::SetEnv("QVLNK_DEVICE_MAP_ONLY", "1");
    }
    void TearDown() override {
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP");
        qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
        std::filesystem::remove_all(dir);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next query.
    void Write(const std::string& text) { std::ofstream(path) << text; }
    std::string dir, path;
};

TEST_F(DeviceMap, LinesOfTheMap) {
    Write("# serial ports\n"
          "COM1=/dev/pts/7\n"
          "  com2 =  /tmp/printer two  \r\n"
          "\n"
          "not a mapping\n"
          "LPT1=/dev/usb/lp0\n"
          "COM1=/dev/ttyUSB3\n");
    // A repeated name collects its targets in file order. Names match in either case and are
    // listed once, in capitals. Blanks around name and target and the carriage return are cut,
    // while the blank inside "printer two" stays.
    EXPECT_EQ(QueryDeviceTargets("COM1"), (std::vector<std::string>{"/dev/pts/7", "/dev/ttyUSB3"}));
    EXPECT_EQ(QueryDeviceTargets("com2"), (std::vector<std::string>{"/tmp/printer two"}));
    EXPECT_EQ(QueryDeviceTargets("Lpt1"), (std::vector<std::string>{"/dev/usb/lp0"}));
    EXPECT_TRUE(QueryDeviceTargets("COM3").empty());
    EXPECT_TRUE(QueryDeviceTargets("").empty());
    EXPECT_EQ(ListDeviceNames(), (std::vector<std::string>{"COM1", "COM2", "LPT1"}));
}

TEST_F(DeviceMap, MissingMapFileGivesNothing) {
    EXPECT_TRUE(QueryDeviceTargets("COM1").empty());
    EXPECT_TRUE(ListDeviceNames().empty());
}

TEST_F(DeviceMap, DevFallbackOnlyForWellFormedNames) {
    qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
    // The map is empty, so a target could come only from the fallback. The names fail by a zero,
    // missing, non-numeric or overlong number, or an unknown prefix.
    Write("");
    for (const char* name : {"COM0", "COMX", "COM", "LPT0", "PRN", "COM99999999"})
        EXPECT_TRUE(QueryDeviceTargets(name).empty()) << name;
}

TEST(EventPump, DeliversOnTheOwnerThreadOnly) {
    EXPECT_EQ(EventPumpExists(), 0);
    EXPECT_EQ(EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 1, 0, 0}), 0);   // no pump: dropped
    ASSERT_EQ(EventPumpCreate(), 1);
    std::vector<std::pair<int, uint32_t>> seen;
    EventPumpSetHandler(EventTarget::Usb, [&](const PumpEvent& e) { seen.emplace_back(0, e.message - kFirstNoticeCode); });
    EventPumpSetHandler(EventTarget::Tcp, [&](const PumpEvent& e) {
        seen.emplace_back(1, e.message - kFirstNoticeCode);
        if (e.message == kFirstNoticeCode + 2) EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 3, 0, 0});   // a handler may post
    });
    std::thread other([] {
        EXPECT_EQ(EventPumpPost({EventTarget::Tcp, kFirstNoticeCode + 2, 7, 8}), 1);
        // Another thread may post but not deliver: its pump call returns 0 and leaves the event
        // queued for the owner.
        EXPECT_EQ(EventPumpPump(), 0);   // not the owner
    });
    other.join();
    EXPECT_EQ(EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 4, 0, 0}), 1);
    // Two events were queued, and the Tcp handler posts a third while the pump runs; the same call
    // delivers that one too.
    EXPECT_EQ(EventPumpPump(), 3);
    // In order per target; the two targets' events may interleave.
    auto of = [&](int target) {
        std::vector<uint32_t> codes;
        for (const auto& [t, code] : seen)
            if (t == target) codes.push_back(code);
        return codes;
    };
    // Code 4 was queued before the pump ran and code 3 was posted during it, so 4 comes first.
    EXPECT_EQ(of(0), (std::vector<uint32_t>{4, 3}));
    EXPECT_EQ(of(1), (std::vector<uint32_t>{2}));
    EXPECT_EQ(EventPumpPump(), 0);

    EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 5, 0, 0});
    EventPumpDestroy();   // drops what is pending
    EXPECT_EQ(EventPumpExists(), 0);
    EXPECT_EQ(EventPumpPump(), 0);
    // A new pump must start empty: code 5, pending when the old one was destroyed, is not
    // delivered, and the count of seen events stays at 3.
    ASSERT_EQ(EventPumpCreate(), 1);
    EXPECT_EQ(EventPumpPump(), 0);
    EventPumpDestroy();
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace

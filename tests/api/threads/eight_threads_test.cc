// Eight threads calling the classic exports at once. The header asks for one
// thread; misuse must still be slow, never corrupt: every call answers one
// of its results and the connection objects stay whole. Built and run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/globals.h"
#include "platform/clock.h"
#include "api/test_address.h"
#include "qvlnkapi.h"
#include "transports/net_sim_fixture.h"

namespace {

constexpr int kThreads = 8;
constexpr uint64_t kRunMs = 1500;

COMM_SETTING NetSetting() { return qvtest::NetSetting(qvtest::SlotAddress(71, 3)); }

bool OneOf(int32_t r, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed)
        if (r == a) return true;
    return false;
}

TEST(EightThreads, ClassicExportsAtOnceStayWhole) {
    qvtest::NetSimPrinter printer(qvtest::SlotAddress(71, 3));
    ASSERT_TRUE(printer.started);
    std::atomic<int> odd{0};
    std::mutex oddMutex;
    std::vector<std::string> oddCalls;
    std::atomic<uint64_t> calls{0};
    auto worker = [&](int id) {
        const uint64_t end = qvplatform::SteadyMillis() + kRunMs;
        const COMM_SETTING s = NetSetting();
        for (int i = 0; qvplatform::SteadyMillis() < end; ++i) {
            int32_t r = 0;
            bool bad = false;
            switch ((i + id) % 8) {
                case 0: r = QVLNK_Open(&s); if (!OneOf(r, {0, 1})) bad = true; break;
                case 1: {
                    int32_t n = 0;
                    r = QVLNK_Write("\x10\x04\x01", 3, &n);
                    if (!OneOf(r, {0, 1}) || (r == 1 && n != 3)) bad = true;
                    break;
                }
                case 2: {
                    if (i % 16 != 2) break;   // a read may wait out its time-out
                    uint8_t buf[600];
                    int32_t n = -1;
                    r = QVLNK_Read(buf, sizeof buf, &n);
                    // Without a connection the length is left as it was.
                    if (!OneOf(r, {0, 1, 2, 3, 4}) || n < -1 || n > 516 || (r != 0 && n < 1)) bad = true;
                    break;
                }
                case 3: r = QVLNK_GetIsOpen(); if (!OneOf(r, {0, 1})) bad = true; break;
                case 4: r = QVLNK_GetIsOnLine(); if (!OneOf(r, {-1, 0, 1})) bad = true; break;
                case 5: r = QVLNK_Close(); if (!OneOf(r, {0, 1})) bad = true; break;
                case 6: r = QVLNK_Terminate(); if (!OneOf(r, {0, 1})) bad = true; break;
                case 7: {
                    char title[QVLNK_FIRMWARE_TITLE_MAX];
                    r = GetFirmware("/nonexistent/fw.mot", title);
                    if (r != 0 || title[0] != '\0') bad = true;
                    break;
                }
            }
            if (bad) {
                ++odd;
                std::lock_guard<std::mutex> lock(oddMutex);
                oddCalls.push_back("case " + std::to_string((i + id) % 8) + " answered " + std::to_string(r));
            }
            ++calls;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(odd.load(), 0);
    for (const std::string& c : oddCalls) ADD_FAILURE() << c;
    EXPECT_GT(calls.load(), static_cast<uint64_t>(kThreads));
    // Whatever the threads left, the connection can still be used and closed.
    const COMM_SETTING s = NetSetting();
    EXPECT_EQ(QVLNK_Open(&s), 1);
    int32_t n = 0;
    EXPECT_EQ(QVLNK_Write("\x10\x04\x01", 3, &n), 1);
    EXPECT_EQ(QVLNK_Close(), 1);
    EXPECT_EQ(g_QVComm, nullptr);
}

}  // namespace

namespace {

// Two exports answer a second thread at once rather than making it wait, as
// the Parts' busy flags do: a firmware export while another runs (1000) and
// a read while another read runs (0, length 0).
TEST(SecondThread, FirmwareExportAndReadAnswerAtOnceWhileTheirKindRuns) {
    // Nothing answers at this address: the runs wait out their time-outs.
    const std::string silent = qvtest::SlotAddress(71, 6);
    PORT_DESIGNATION port{3, silent.c_str(), 4, 0, 8, 0};
    std::atomic<bool> done{false};
    std::thread run([&] {
        FirmwareCompare("/nonexistent/fw.mot", &port);
        done = true;
    });
    // Until the run has started, a call may still find the export lock free.
    int32_t busy = 0;
    uint64_t took = 0;
    for (int i = 0; i < 200 && !done && busy != 1000; ++i) {
        qvplatform::SleepMs(10);
        const uint64_t t0 = qvplatform::SteadyMillis();
        busy = FirmwareUpdate("/nonexistent/fw.mot", &port);
        took = qvplatform::SteadyMillis() - t0;
    }
    run.join();
    EXPECT_EQ(busy, 1000);
    EXPECT_LT(took, 5000u);   // waiting for the run would take about 10 s

    // A read on a connection that gets no answer, and a second read meanwhile.
    qvtest::NetSimPrinter printer(qvtest::SlotAddress(71, 7));
    ASSERT_TRUE(printer.started);
    COMM_SETTING s = NetSetting();
    s.IP[3] = 7;
    ASSERT_EQ(QVLNK_Open(&s), 1);
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        uint8_t buf[16];
        int32_t n = 0;
        reading = true;
        QVLNK_Read(buf, sizeof buf, &n);   // waits out the 2 s time-out
        reading = false;
    });
    while (!reading) qvplatform::SleepMs(1);
    qvplatform::SleepMs(200);
    uint8_t buf[16];
    int32_t n = -1;
    const uint64_t t0 = qvplatform::SteadyMillis();
    EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &n), RESPONSE_NONE);
    EXPECT_LT(qvplatform::SteadyMillis() - t0, 1000u);
    EXPECT_EQ(n, 0);
    reader.join();
    EXPECT_EQ(QVLNK_Close(), 1);
}

}  // namespace

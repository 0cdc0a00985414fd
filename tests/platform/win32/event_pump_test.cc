// The pump's hidden windows: notices posted from other threads arrive on
// the owner's thread as window messages, only when it pumps.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event_pump.h"

namespace {

using namespace qvplatform;

constexpr uint32_t kDeviceChange = 0x219;
constexpr uint64_t kDeliveryWaitMs = 5000;

// The pump's windows of this process, found by their class.
int CountPumpWindows() {
    int n = 0;
    for (const char* cls : {"UsbWndProc", "TcpWndProc"}) {
        HWND w = nullptr;
        while ((w = ::FindWindowExA(nullptr, w, cls, nullptr)) != nullptr) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid == ::GetCurrentProcessId()) ++n;
        }
    }
    return n;
}

struct Seen {
    DWORD thread;
    EventTarget target;
    uint32_t message;
    intptr_t wParam, lParam;
};

class Win32EventPump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(EventPumpCreate(), 1);
        ASSERT_EQ(EventPumpExists(), 1);
        for (EventTarget t : {EventTarget::Usb, EventTarget::Tcp})
            EventPumpSetHandler(t, [this](const PumpEvent& e) {
                seen.push_back({::GetCurrentThreadId(), e.target, e.message, e.wParam, e.lParam});
            });
    }
    void TearDown() override { EventPumpDestroy(); }

    // Pumps until n events have been seen or the wait is over.
    void PumpUntil(size_t n) {
        uint64_t end = SteadyMillis() + kDeliveryWaitMs;
        while (seen.size() < n && SteadyMillis() < end) {
            if (EventPumpPump() == 0) SleepMs(1);
        }
    }

    std::vector<Seen> seen;
};

TEST_F(Win32EventPump, ManyThreadsPostAllArriveOnTheOwnerInOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([t, &refused] {
            for (int i = 0; i < kEach; ++i) {
                PumpEvent e{t % 2 ? EventTarget::Tcp : EventTarget::Usb, kFirstNoticeCode + static_cast<uint32_t>(t),
                            static_cast<intptr_t>(i), static_cast<intptr_t>(t)};
                if (!EventPumpPost(e)) ++refused;
            }
        });
    // Pumping while they post.
    PumpUntil(kThreads * kEach);
    for (std::thread& p : posters) p.join();
    PumpUntil(kThreads * kEach);
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
    std::map<intptr_t, intptr_t> next;   // per posting thread: the next number expected
    for (const Seen& s : seen) {
        EXPECT_EQ(s.thread, ::GetCurrentThreadId());
        EXPECT_EQ(s.message, kFirstNoticeCode + static_cast<uint32_t>(s.lParam));
        EXPECT_EQ(s.target, s.lParam % 2 ? EventTarget::Tcp : EventTarget::Usb);
        EXPECT_EQ(s.wParam, next[s.lParam]++) << "thread " << s.lParam;
    }
}

TEST_F(Win32EventPump, ParametersKeepTheirFullWidth) {
    const intptr_t values[] = {-1, INTPTR_MIN, INTPTR_MAX, static_cast<intptr_t>(0x80000000u),
                               static_cast<intptr_t>(sizeof(void*) == 8 ? 0x123456789ABCDEFll : 0x12345678)};
    for (intptr_t v : values) EventPumpPost({EventTarget::Tcp, kFirstNoticeCode + 9, v, ~v});
    PumpUntil(std::size(values));
    ASSERT_EQ(seen.size(), std::size(values));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].wParam, values[i]);
        EXPECT_EQ(seen[i].lParam, ~values[i]);
    }
}

// Below the handlers' codes only the device-change notice reaches a
// handler; the system's other messages are the windows' own business.
TEST_F(Win32EventPump, OnlyNoticesAndDeviceChangeReachHandlers) {
    // Removal complete: a parameter the system would take for a pointer.
    EXPECT_EQ(EventPumpPost({EventTarget::Usb, kDeviceChange, 0x8004, 42}), 1);
    EventPumpPost({EventTarget::Usb, WM_TIMER, 1, 0});
    EventPumpPost({EventTarget::Usb, kFirstNoticeCode - 1, 0, 0});
    EventPumpPost({EventTarget::Tcp, WM_NULL, 0, 0});
    EventPumpPost({EventTarget::Tcp, kFirstNoticeCode, 0, 0});
    EventPumpPost({EventTarget::Tcp, 0xBFFF, 0, 0});
    for (int i = 0; i < 10; ++i) EventPumpPump();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, kDeviceChange);
    EXPECT_EQ(seen[0].wParam, 0x8004);
    EXPECT_EQ(seen[0].lParam, 42);
    std::vector<uint32_t> tcp;
    for (const Seen& s : seen)
        if (s.target == EventTarget::Tcp) tcp.push_back(s.message);
    EXPECT_EQ(tcp, (std::vector<uint32_t>{kFirstNoticeCode, 0xBFFF}));
    EXPECT_EQ(CountPumpWindows(), 2);   // none of them closed a window
}

// The pump touches only its own windows' messages: the application's stay
// queued for its own loop.
TEST_F(Win32EventPump, ApplicationMessagesStayQueued) {
    MSG msg;
    ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);   // makes sure the thread has a queue
    ASSERT_TRUE(::PostThreadMessageA(::GetCurrentThreadId(), WM_APP + 7, 1, 2));
    EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 1, 0, 0});
    EXPECT_EQ(EventPumpPump(), 1);
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_APP + 7, WM_APP + 7, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Win32EventPump, RemovedHandlerAndAHandlerThatEndsThePump) {
    EventPumpSetHandler(EventTarget::Usb, nullptr);
    EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 1, 0, 0});   // nobody listens: dropped quietly
    for (int i = 0; i < 3; ++i) EventPumpPump();
    EXPECT_TRUE(seen.empty());

    int calls = 0;
    EventPumpSetHandler(EventTarget::Tcp, [&](const PumpEvent&) {
        ++calls;
        EventPumpDestroy();   // e.g. the last port closed from its close notice
    });
    for (int i = 0; i < 3; ++i) EventPumpPost({EventTarget::Tcp, kFirstNoticeCode + 2, i, 0});
    EventPumpPump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(EventPumpExists(), 0);
    EXPECT_EQ(EventPumpPump(), 0);
    EXPECT_EQ(CountPumpWindows(), 0);
}

// Made and ended repeatedly on the owner, the windows do not pile up.
TEST(Win32EventPumpLifetime, WindowsEndWithThePump) {
    ASSERT_EQ(CountPumpWindows(), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(EventPumpCreate(), 1);
        EXPECT_EQ(CountPumpWindows(), 2);
        ASSERT_EQ(EventPumpCreate(), 1);   // made again: the earlier windows go
        EXPECT_EQ(CountPumpWindows(), 2);
        EventPumpDestroy();
        EXPECT_EQ(CountPumpWindows(), 0);
    }
    EventPumpDestroy();   // twice is harmless
}

// Ended from another thread: nothing more is posted or delivered, and the
// owner's own message loop closes the windows.
TEST(Win32EventPumpLifetime, EndedFromAnotherThread) {
    ASSERT_EQ(EventPumpCreate(), 1);
    int calls = 0;
    EventPumpSetHandler(EventTarget::Usb, [&](const PumpEvent&) { ++calls; });
    EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 1, 0, 0});
    std::thread([] {
        EventPumpDestroy();
        EXPECT_EQ(EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 2, 0, 0}), 0);
    }).join();
    EXPECT_EQ(EventPumpExists(), 0);
    EXPECT_EQ(EventPumpPump(), 0);
    MSG msg;
    for (int i = 0; i < 20 && CountPumpWindows() > 0; ++i) {
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
        SleepMs(5);
    }
    EXPECT_EQ(CountPumpWindows(), 0);
    EXPECT_EQ(calls, 0);   // what was pending went with the pump

    // A new pump on this thread works as before.
    ASSERT_EQ(EventPumpCreate(), 1);
    EventPumpSetHandler(EventTarget::Usb, [&](const PumpEvent&) { ++calls; });
    EXPECT_EQ(EventPumpPost({EventTarget::Usb, kFirstNoticeCode + 3, 0, 0}), 1);
    EXPECT_EQ(EventPumpPump(), 1);
    EXPECT_EQ(calls, 1);
    EventPumpDestroy();
}

}  // namespace

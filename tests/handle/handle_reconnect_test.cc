// A handle outlives its printer going away: the call that finds it gone
// fails with the reason, nothing is sent again behind the caller's back, and
// a later call on the same handle reaches the printer once it is back, on
// every kind that can come back (network, the maker's USB driver, a serial
// port by a stable name).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handle_fixture.h"
#include "qvlnk.h"

using namespace qvhandle;

namespace {

qvlnk_options Options(int32_t reconnect, int32_t waitMs) {
    qvlnk_options o;
    qvlnk_options_init(&o);
    o.reconnect = reconnect;
    o.reconnect_wait_ms = waitMs;
    o.timeout_ms = 1000;
    return o;
}

qvlnk_result Status(qvlnk_printer* p) {
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    return qvlnk_status(p, &st);
}

bool Contains(const std::vector<uint8_t>& hay, const std::string& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// One kind's printer that can be taken away and brought back under the same
// target.
struct Outage {
    const char* name;
    std::function<std::string()> start;     // starts the printer, gives its target
    std::function<void()> stop;
    std::function<void()> restart;
    std::function<qvsim::PrinterModel&()> model;
};

// The network printer stopped and started again on its address; the USB
// device unplugged and plugged; the serial printer's pty gone and a new one
// behind the same symlink (as a udev by-id name).
struct Printers {
    std::unique_ptr<NetPrinter> net;
    std::unique_ptr<UsbPrinter> usb;
    std::unique_ptr<PtyPrinter> pty;
    std::filesystem::path link;

    ~Printers() {
        if (!link.empty()) std::filesystem::remove_all(link.parent_path());
    }

    std::vector<Outage> All() {
        return {
            {"network",
             [this] {
                 net = std::make_unique<NetPrinter>(Address(60));
                 return net->target;
             },
             [this] { net.reset(); }, [this] { net = std::make_unique<NetPrinter>(Address(60)); },
             [this]() -> qvsim::PrinterModel& { return net->model; }},
            {"usb",
             [this] {
                 usb = std::make_unique<UsbPrinter>();
                 return usb->target;
             },
             [this] { usb->endpoint->Unplug(); },
             [this] {
                 // A device plugged in again starts afresh.
                 usb->model.ClearReceived();
                 std::string error;
                 EXPECT_TRUE(usb->endpoint->Plug(&error)) << error;
             },
             [this]() -> qvsim::PrinterModel& { return usb->model; }},
            {"serial",
             [this] {
                 char tmpl[] = "/tmp/qvlnk-reconnect-XXXXXX";
                 EXPECT_NE(::mkdtemp(tmpl), nullptr);
                 link = std::filesystem::path(tmpl) / "printer";
                 pty = std::make_unique<PtyPrinter>();
                 std::filesystem::create_symlink(pty->pty.Path(), link);
                 return "serial:" + link.string();
             },
             [this] {
                 pty.reset();
                 std::filesystem::remove(link);
             },
             [this] {
                 pty = std::make_unique<PtyPrinter>();
                 std::filesystem::create_symlink(pty->pty.Path(), link);
             },
             [this]() -> qvsim::PrinterModel& { return pty->model; }},
        };
    }
};

TEST(HandleReconnect, TheNextCallReachesThePrinterThatCameBack) {
    for (size_t i = 0; i < 3; ++i) {
        Printers printers;
        Outage o = printers.All()[i];
        SCOPED_TRACE(o.name);
        const std::string target = o.start();
        const qvlnk_options opts = Options(1, 0);
        Handle h(target, &opts);
        ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
        ASSERT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);

        o.stop();
        // The call that finds the printer gone fails with a reason naming
        // the target; so does every call while it stays away.
        const std::string lost = "LOST-RECEIPT";
        qvlnk_result r = qvlnk_write(h.p, lost.data(), lost.size(), -1);
        if (r == QVLNK_OK) r = Status(h.p);
        EXPECT_NE(r, QVLNK_OK);
        EXPECT_NE(Reason(h.p).find(target.substr(target.find(':') + 1)), std::string::npos) << Reason(h.p);
        EXPECT_NE(Status(h.p), QVLNK_OK);

        o.restart();
        EXPECT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
        const std::string next = "NEXT-RECEIPT";
        ASSERT_EQ(qvlnk_write(h.p, next.data(), next.size(), -1), QVLNK_OK) << Reason(h.p);
        ASSERT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
        // What the failed call was sending is not sent again.
        const auto got = o.model().Received();
        EXPECT_TRUE(Contains(got, next));
        EXPECT_FALSE(Contains(got, lost));
    }
}

TEST(HandleReconnect, ACallWaitsUpToItsBoundForThePrinterToComeBack) {
    for (size_t i = 0; i < 3; ++i) {
        Printers printers;
        Outage o = printers.All()[i];
        SCOPED_TRACE(o.name);
        const std::string target = o.start();
        // Long enough for the restart below on a loaded machine.
        const qvlnk_options opts = Options(1, 20000);
        Handle h(target, &opts);
        ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
        ASSERT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
        o.stop();
        EXPECT_NE(Status(h.p), QVLNK_OK);
        // Back while the next call is already waiting for it.
        std::thread back([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            o.restart();
        });
        EXPECT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
        back.join();
    }
}

TEST(HandleReconnect, AWaitThatRunsOutNamesItsBoundAndACancelEndsIt) {
    Printers printers;
    Outage o = printers.All()[0];
    const std::string target = o.start();
    const qvlnk_options opts = Options(1, 600);
    Handle h(target, &opts);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    o.stop();
    EXPECT_NE(Status(h.p), QVLNK_OK);
    EXPECT_NE(Status(h.p), QVLNK_OK);
    EXPECT_NE(Reason(h.p).find("not back within 600 ms"), std::string::npos) << Reason(h.p);

    const qvlnk_options longWait = Options(1, 600000);
    // Opened while it was there; gone since.
    Handle waiting;
    o.restart();
    ASSERT_EQ(waiting.Open(target, &longWait), QVLNK_OK) << Reason(nullptr);
    o.stop();
    EXPECT_NE(Status(waiting.p), QVLNK_OK);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        qvlnk_cancel(waiting.p);
    });
    EXPECT_EQ(Status(waiting.p), QVLNK_ERR_CANCELLED) << Reason(waiting.p);
    canceller.join();
}

TEST(HandleReconnect, OffTheHandleStaysDisconnected) {
    Printers printers;
    Outage o = printers.All()[0];
    const std::string target = o.start();
    const qvlnk_options opts = Options(0, 0);
    Handle h(target, &opts);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    ASSERT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
    printers.net->front.DropConnection();
    EXPECT_EQ(Status(h.p), QVLNK_ERR_DISCONNECTED) << Reason(h.p);
    EXPECT_NE(Reason(h.p).find("reconnect is off"), std::string::npos) << Reason(h.p);
    // The printer is there, but the handle does not go back to it.
    EXPECT_EQ(Status(h.p), QVLNK_ERR_DISCONNECTED);
    EXPECT_NE(Reason(h.p).find("reconnect is off"), std::string::npos) << Reason(h.p);
    // A job's end closing the port is no loss: the next call opens again.
    Handle fresh(target, &opts);
    ASSERT_EQ(fresh.result, QVLNK_OK) << Reason(nullptr);
    ASSERT_EQ(qvlnk_end_job(fresh.p, nullptr), QVLNK_OK) << Reason(fresh.p);
    EXPECT_EQ(Status(fresh.p), QVLNK_OK) << Reason(fresh.p);
}

TEST(HandleReconnect, OptionsOfAnOlderCallerGetTheDefaults) {
    qvlnk_options o;
    qvlnk_options_init(&o);
    EXPECT_EQ(o.reconnect, 1);
    EXPECT_EQ(o.reconnect_wait_ms, 0);
    NetPrinter net(Address(61));
    // A record that ends before the reconnect members, garbage after it.
    o.reconnect = 0;
    o.reconnect_wait_ms = -5;
    o.size = offsetof(qvlnk_options, reconnect);
    Handle h(net.target, &o);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    ASSERT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
    net.front.DropConnection();
    EXPECT_EQ(Status(h.p), QVLNK_ERR_DISCONNECTED);
    EXPECT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
    // The full record's bad bound is refused, naming it.
    o.size = sizeof o;
    o.reconnect = 1;
    EXPECT_EQ(h.Open(net.target, &o), QVLNK_ERR_INVALID_ARGUMENT);
    EXPECT_NE(Reason(nullptr).find("reconnect_wait_ms -5"), std::string::npos) << Reason(nullptr);
}

}  // namespace

namespace {

// A printer that takes one connection at a time, held by another host: the
// open and a reconnect are told busy at once, not left hanging, and the
// handle goes back to it once it is free.
TEST(HandleReconnect, APrinterHeldByAnotherHostIsBusyThenReachedWhenFree) {
    NetPrinter net(Address(62));
    net.status.SetInUse(true);
    Handle h;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(h.Open(net.target), QVLNK_ERR_BUSY);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_NE(Reason(nullptr).find("in use"), std::string::npos) << Reason(nullptr);

    net.status.SetInUse(false);
    ASSERT_EQ(h.Open(net.target), QVLNK_OK) << Reason(nullptr);
    // The other host takes it while this handle's connection is lost.
    net.status.SetInUse(true);
    net.front.DropConnection();
    EXPECT_EQ(Status(h.p), QVLNK_ERR_DISCONNECTED) << Reason(h.p);
    EXPECT_EQ(Status(h.p), QVLNK_ERR_BUSY) << Reason(h.p);
    EXPECT_NE(Reason(h.p).find("in use"), std::string::npos) << Reason(h.p);
    net.status.SetInUse(false);
    EXPECT_EQ(Status(h.p), QVLNK_OK) << Reason(h.p);
}

}  // namespace

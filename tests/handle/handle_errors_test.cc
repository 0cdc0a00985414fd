// Every result code of the handle interface reached against the simulator,
// each with a reason that names the target and, where the OS gave one, the
// OS's text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "handle_fixture.h"
#include "qvlnk.h"

using namespace qvhandle;

namespace {

TEST(HandleResults, OpenFailuresByKind) {
    Handle h;
    // A device that is not there.
    EXPECT_EQ(h.Open("serial:/dev/qvlnk-no-such-tty"), QVLNK_ERR_NOT_FOUND);
    EXPECT_EQ(h.p, nullptr);
    EXPECT_NE(Reason(nullptr).find("/dev/qvlnk-no-such-tty: No such file or directory"), std::string::npos) << Reason(nullptr);
    // A printer whose status port answers but whose print port refuses.
    NetPrinter net(Address(21));
    EXPECT_EQ(h.Open(net.target + ":9101"), QVLNK_ERR_REFUSED);
    EXPECT_NE(Reason(nullptr).find("refused"), std::string::npos) << Reason(nullptr);
    // A printer connected to another host.
    net.status.SetInUse(true);
    EXPECT_EQ(h.Open(net.target), QVLNK_ERR_BUSY);
    EXPECT_NE(Reason(nullptr).find("in use"), std::string::npos) << Reason(nullptr);
    net.status.SetInUse(false);
    EXPECT_EQ(h.Open(net.target), QVLNK_OK) << Reason(nullptr);
    // Bad input.
    EXPECT_EQ(h.Open("tcp://127.70.0.300"), QVLNK_ERR_INVALID_ARGUMENT);
    EXPECT_NE(Reason(nullptr).find("bad octet \"300\""), std::string::npos);
    qvlnk_options small;
    qvlnk_options_init(&small);
    small.size = 4;
    EXPECT_EQ(h.Open(net.target, &small), QVLNK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(qvlnk_open(net.target.c_str(), nullptr, nullptr), QVLNK_ERR_INVALID_ARGUMENT);
}

TEST(HandleResults, SilentNetworkPrinterTimesOutAtOpenAndNoPrinterIsRefused) {
    NetPrinter net(Address(23));
    net.status.SetFault(qvsim::NetFault::Silent);
    Handle h;
    EXPECT_EQ(h.Open(net.target), QVLNK_ERR_TIMEOUT);
    EXPECT_NE(Reason(nullptr).find("no answer to the status query (UDP 3289) within 3000 ms"), std::string::npos)
        << Reason(nullptr);
    // The open's wait is the caller's to set.
    qvlnk_options quick;
    qvlnk_options_init(&quick);
    quick.open_timeout_ms = 400;
    EXPECT_EQ(h.Open(net.target, &quick), QVLNK_ERR_TIMEOUT);
    EXPECT_NE(Reason(nullptr).find("within 400 ms"), std::string::npos) << Reason(nullptr);
    EXPECT_EQ(h.Open("tcp://" + Address(254)), QVLNK_ERR_REFUSED);
    EXPECT_NE(Reason(nullptr).find("no printer there"), std::string::npos) << Reason(nullptr);
}

TEST(HandleResults, APrinterThatGoesAwayIsDisconnected) {
    auto net = std::make_unique<NetPrinter>(Address(24));
    Handle h(net->target);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    ASSERT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << Reason(h.p);
    net->front.DropConnection();
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_ERR_DISCONNECTED) << Reason(h.p);
    // The next call connects again.
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << Reason(h.p);
}

// The readers as the status calls: a connection the printer dropped (it
// restarted) is told as disconnected, and the next call opens it again.
TEST(HandleResults, ReadersOfAPrinterThatRestartedReconnect) {
    struct Reader {
        const char* name;
        std::function<qvlnk_result(qvlnk_printer*)> call;
    };
    const Reader readers[] = {
        {"key codes",
         [](qvlnk_printer* p) {
             char buf[QVLNK_KEYCODE_MAX];
             size_t len = 0;
             return qvlnk_keycodes(p, buf, sizeof buf, &len);
         }},
        {"customize values",
         [](qvlnk_printer* p) {
             qvlnk_customize values;
             qvlnk_customize_init(&values);
             return qvlnk_customize_values(p, &values, nullptr, 1);
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        NetPrinter net(Address(25));
        Handle h(net.target);
        ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
        ASSERT_EQ(reader.call(h.p), QVLNK_OK) << Reason(h.p);
        net.front.DropConnection();
        // The printer's side is gone before the next call.
        for (int i = 0; i < 2000 && net.front.Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(net.front.Connected());
        EXPECT_EQ(reader.call(h.p), QVLNK_ERR_DISCONNECTED) << Reason(h.p);
        EXPECT_EQ(reader.call(h.p), QVLNK_OK) << Reason(h.p);
        EXPECT_EQ(reader.call(h.p), QVLNK_OK) << Reason(h.p);
    }
}

TEST(HandleResults, ForbiddenDeviceIsPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens a device whatever its mode";
    PtyPrinter pty;
    ASSERT_EQ(::chmod(pty.pty.Path().c_str(), 0), 0);
    Handle h;
    EXPECT_EQ(h.Open(pty.target), QVLNK_ERR_PERMISSION);
    EXPECT_NE(Reason(nullptr).find(pty.pty.Path() + ": Permission denied"), std::string::npos) << Reason(nullptr);
    EXPECT_NE(Reason(nullptr).find("dialout"), std::string::npos);
}

TEST(HandleResults, AnswersThatAreLateWrongOrTooLong) {
    PtyPrinter pty(Profile({{"realtime_status.2", "0x41"}}));
    qvlnk_options o;
    qvlnk_options_init(&o);
    o.timeout_ms = 300;
    Handle h(pty.target, &o);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    // 10 04 02 is answered with a byte that is no status.
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_ERR_PROTOCOL);
    EXPECT_NE(Reason(h.p).find("10 04 2 is not a status byte (41)"), std::string::npos) << Reason(h.p);
    // A block longer than the buffer.
    const uint8_t nameQuery[] = {0x1D, 0x49, 0x43};
    ASSERT_EQ(qvlnk_write(h.p, nameQuery, sizeof nameQuery, -1), QVLNK_OK);
    uint8_t buf[4];
    size_t len = 99;
    int32_t kind = -1;
    EXPECT_EQ(qvlnk_read_response(h.p, buf, sizeof buf, &len, &kind, 2000), QVLNK_ERR_TOO_LONG);
    EXPECT_EQ(len, 0u);
    // No answer at all.
    std::string error;
    ASSERT_TRUE(pty.model.Faults().AddText("silent 1004", &error)) << error;
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_ERR_TIMEOUT);
    EXPECT_NE(Reason(h.p).find("no answer to the status request 10 04 1 within 300 ms"), std::string::npos) << Reason(h.p);
    EXPECT_EQ(qvlnk_read(h.p, buf, sizeof buf, &len, 0), QVLNK_ERR_TIMEOUT);
}

TEST(HandleResults, CancelFromAnotherThreadEndsAWait) {
    NetPrinter net(Address(22));
    Handle h(net.target);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        qvlnk_cancel(h.p);
    });
    uint8_t buf[8];
    size_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qvlnk_read(h.p, buf, sizeof buf, &got, 20000), QVLNK_ERR_CANCELLED);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // A cancel with no call running does not stop the next call.
    EXPECT_EQ(qvlnk_cancel(h.p), QVLNK_OK);
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << Reason(h.p);
}

struct Reentry {
    qvlnk_printer* p = nullptr;
    qvlnk_result inner = QVLNK_OK;
    bool called = false;
};

void QVLNK_CDECL ReenteringLog(const char*, void* user) {
    auto* r = static_cast<Reentry*>(user);
    if (r->called || !r->p) return;
    r->called = true;
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    r->inner = qvlnk_status(r->p, &st);
}

TEST(HandleResults, ACallFromTheHandlesOwnCallbackIsBusy) {
    PtyPrinter pty;
    Reentry r;
    qvlnk_options o;
    qvlnk_options_init(&o);
    o.log_level = 30;
    o.log_fn = &ReenteringLog;
    o.log_user = &r;
    Handle h(pty.target, &o);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    r.p = h.p;
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    EXPECT_EQ(qvlnk_info(h.p, &info), QVLNK_OK) << Reason(h.p);
    EXPECT_TRUE(r.called);
    EXPECT_EQ(r.inner, QVLNK_ERR_BUSY);
}

TEST(HandleResults, UnpluggedUsbIsDisconnectedThenReopened) {
    UsbPrinter usb;
    Handle h(usb.target);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    ASSERT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << Reason(h.p);
    usb.endpoint->Unplug();
    qvlnk_result r = qvlnk_status(h.p, &st);
    // Disconnected as soon as the device's failure is seen; a time-out when
    // the write's limit ran out first (a slow machine). Either way the port
    // is closed again.
    EXPECT_TRUE(r == QVLNK_ERR_DISCONNECTED || r == QVLNK_ERR_TIMEOUT) << qvlnk_strerror(r) << ": " << Reason(h.p);
    // While unplugged the device is not there; plugged back, the next call opens it again.
    std::string error;
    ASSERT_TRUE(usb.endpoint->Plug(&error)) << error;
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << Reason(h.p);
}

TEST(HandleResults, EveryCodeHasItsText) {
    for (int c = QVLNK_ERR_INTERNAL; c <= QVLNK_OK; ++c)
        EXPECT_STRNE(qvlnk_strerror(static_cast<qvlnk_result>(c)), "unknown result") << c;
    EXPECT_STREQ(qvlnk_strerror(static_cast<qvlnk_result>(-99)), "unknown result");
    EXPECT_STREQ(qvlnk_last_error(nullptr), qvlnk_last_error(nullptr));
}

}  // namespace

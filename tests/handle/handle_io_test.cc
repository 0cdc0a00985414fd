// Handles against simulated printers of each kind: bytes out, classified
// responses and raw bytes back, decoded status, identity; and many handles
// at once, each on its own thread, never seeing another's printer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "handle_fixture.h"
#include "platform/clock.h"
#include "qvlnk.h"

using namespace qvhandle;

namespace {

enum class Kind { Net, Pty, Usb };

class HandleIo : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        qvsim::PrinterProfile profile = Profile({{"realtime_status.1", "0x16"}, {"realtime_status.2", "0x36"},
                                                 {"realtime_status.3", "0x1A"}, {"realtime_status.4", "0x7E"},
                                                 {"printer_name", "HANDLE-SIM"}, {"serial_number", "H0000042"}});
        switch (GetParam()) {
            case Kind::Net: net = std::make_unique<NetPrinter>(Address(1), profile); target = net->target; break;
            case Kind::Pty: pty = std::make_unique<PtyPrinter>(profile); target = pty->target; break;
            case Kind::Usb: usb = std::make_unique<UsbPrinter>(profile); target = usb->target; break;
        }
    }
    qvsim::PrinterModel& Model() {
        return net ? net->model : pty ? pty->model : usb->model;
    }
    std::unique_ptr<NetPrinter> net;
    std::unique_ptr<PtyPrinter> pty;
    std::unique_ptr<UsbPrinter> usb;
    std::string target;
};

TEST_P(HandleIo, WritesReachThePrinterAndResponsesComeBackClassified) {
    Handle h(target);
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    const uint8_t text[] = {'H', 'e', 'l', 'l', 'o', '\n', 0x1D, 0x61, 0x01};
    ASSERT_EQ(qvlnk_write(h.p, text, sizeof text, -1), QVLNK_OK) << qvlnk_last_error(h.p);
    ASSERT_TRUE(Model().WaitReceived(sizeof text, 3000));
    // The automatic status switched on by 1D 61 01 arrives as one response.
    uint8_t buf[64];
    size_t len = 0;
    int32_t kind = 0;
    ASSERT_EQ(qvlnk_read_response(h.p, buf, sizeof buf, &len, &kind, 3000), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(kind, QVLNK_RESPONSE_AUTO_STATUS);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(buf[0], 0x14);
    // A block, then the raw bytes of a status answer.
    const uint8_t nameQuery[] = {0x1D, 0x49, 0x43};
    ASSERT_EQ(qvlnk_write(h.p, nameQuery, sizeof nameQuery, -1), QVLNK_OK);
    ASSERT_EQ(qvlnk_read_response(h.p, buf, sizeof buf, &len, &kind, 3000), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(kind, QVLNK_RESPONSE_BLOCK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), std::string("_HANDLE-SIM\0", 12));
    ASSERT_EQ(qvlnk_write(h.p, kStatusRequest, sizeof kStatusRequest, -1), QVLNK_OK);
    size_t got = 0;
    ASSERT_EQ(qvlnk_read(h.p, buf, sizeof buf, &got, 3000), QVLNK_OK);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(buf[0], 0x16);
}

TEST_P(HandleIo, StatusIsDecodedIntoNamedFieldsWithTheRawBytes) {
    Handle h(target);
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    ASSERT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(st.raw[0], 0x16);
    EXPECT_EQ(st.raw[1], 0x36);
    EXPECT_EQ(st.raw[2], 0x1A);
    EXPECT_EQ(st.raw[3], 0x7E);
    // n=1 0x16: drawer pin high, on line. n=2 0x36: cover open, stopped at
    // paper end. n=3 0x1A: cutter error. n=4 0x7E: near end and end.
    EXPECT_EQ(st.online, 1);
    EXPECT_EQ(st.drawer_high, 1);
    EXPECT_EQ(st.waiting_recovery, 0);
    EXPECT_EQ(st.feed_button, 0);
    EXPECT_EQ(st.cover_open, 1);
    EXPECT_EQ(st.feeding_by_button, 0);
    EXPECT_EQ(st.paper_end_stop, 1);
    EXPECT_EQ(st.error, 0);
    EXPECT_EQ(st.recoverable_error, 0);
    EXPECT_EQ(st.cutter_error, 1);
    EXPECT_EQ(st.unrecoverable_error, 0);
    EXPECT_EQ(st.auto_recoverable_error, 0);
    EXPECT_EQ(st.paper_near_end, 1);
    EXPECT_EQ(st.paper_end, 1);
}

TEST_P(HandleIo, InfoGivesTheIdentityAndTheInterface) {
    Handle h(target);
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    ASSERT_EQ(qvlnk_info(h.p, &info), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_STREQ(info.printer_name, "HANDLE-SIM");
    EXPECT_STREQ(info.serial_number, "H0000042");
    EXPECT_STREQ(info.main_version, "1.00 ESC");
    EXPECT_EQ(info.printer_id, 0x20);
    EXPECT_STREQ(info.target, target.c_str());
    if (GetParam() == Kind::Net) {
        EXPECT_STREQ(info.mac_address, "00:26:AB:01:FE:10");
        EXPECT_NE(info.interface_product[0], '\0');
    }
    // The handle still carries bytes afterwards.
    EXPECT_EQ(StatusRoundTrip(h.p), 0x16);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandleIo, ::testing::Values(Kind::Net, Kind::Pty, Kind::Usb),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(i.param == Kind::Net ? "Net" : i.param == Kind::Pty ? "Pty" : "Usb");
                         });

// Two network printers on different addresses, two ptys and a USB driver
// endpoint, each answering its own status byte; every handle on its own
// thread must only ever see its own printer's.
TEST(ManyHandles, EachThreadTalksToItsOwnPrinterOnly) {
    NetPrinter netA(Address(11), Profile({{"realtime_status", "0x12"}}));
    NetPrinter netB(Address(12), Profile({{"realtime_status", "0x16"}}));
    PtyPrinter ptyA(Profile({{"realtime_status", "0x1A"}}));
    PtyPrinter ptyB(Profile({{"realtime_status", "0x32"}}));
    UsbPrinter usb(Profile({{"realtime_status", "0x52"}}));
    const std::vector<StatusCase> cases = {{netA.target, 0x12}, {netB.target, 0x16}, {ptyA.target, 0x1A},
                                           {ptyB.target, 0x32}, {usb.target, 0x52}};
    // Room for a loaded machine (sanitizers, parallel suites).
    qvlnk_options o;
    qvlnk_options_init(&o);
    o.timeout_ms = 10000;
    o.write_timeout_ms = 10000;
    ThreadedRoundTrips run = RoundTripsOnOwnThreads(cases, o);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(run.failures[i], "") << cases[i].target;
    EXPECT_EQ(run.opened, static_cast<int>(cases.size()));
}

// Two threads on one handle: their calls are serialised, so every request
// gets its own answer.
TEST(ManyHandles, OneHandleSharedByThreadsIsSerialised) {
    NetPrinter net(Address(13), Profile({{"realtime_status", "0x16"}}));
    Handle h(net.target);
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    std::atomic<int> bad{0};
    auto work = [&] {
        for (int r = 0; r < 20; ++r) {
            qvlnk_printer_status st;
            qvlnk_printer_status_init(&st);
            if (qvlnk_status(h.p, &st) != QVLNK_OK || st.raw[0] != 0x16) ++bad;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}

// The end of a job: a large job whose last megabytes are still in flight
// when it ends arrives whole (the printer answers status requests inside it
// all along), and a printer that resets the connection with bytes unread is
// a failure that says so.
TEST(JobEnd, EverythingWrittenArrivesOrTheEndSaysItDidNot) {
    NetPrinter net(Address(14));
    // Room for a loaded machine (sanitizers, parallel suites): the printer
    // may pause that long between two acknowledgements.
    qvlnk_options o;
    qvlnk_options_init(&o);
    o.write_timeout_ms = 30000;
    Handle h(net.target, &o);
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    std::vector<uint8_t> job(8 * 1024 * 1024);
    for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<uint8_t>('A' + i % 26);
    for (size_t at = 65536 - 3; at + 3 <= job.size(); at += 65536) {
        job[at] = 0x10;   // DLE EOT 1: the printer answers at once
        job[at + 1] = 0x04;
        job[at + 2] = 0x01;
    }
    ASSERT_EQ(qvlnk_write(h.p, job.data(), job.size(), 30000), QVLNK_OK) << qvlnk_last_error(h.p);
    int64_t undelivered = -5;
    EXPECT_EQ(qvlnk_end_job(h.p, &undelivered), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(undelivered, 0);
    EXPECT_TRUE(net.front.WaitTcpBytes(job.size(), 5000));
    EXPECT_EQ(net.front.TcpBytesReceived(), job.size());
    // Nothing open any more: nothing to end.
    EXPECT_EQ(qvlnk_end_job(h.p, nullptr), QVLNK_OK);

    // The next write opens again; the printer then dies with bytes unread.
    net.front.SetStall(true);
    ASSERT_EQ(qvlnk_write(h.p, job.data(), 64 * 1024, 5000), QVLNK_OK) << qvlnk_last_error(h.p);
    net.front.DropConnection();
    const uint64_t until = qvplatform::SteadyMillis() + 3000;
    while (net.front.Connected() && qvplatform::SteadyMillis() < until) qvplatform::SleepMs(1);
    qvplatform::SleepMs(20);
    EXPECT_EQ(qvlnk_end_job(h.p, &undelivered), QVLNK_ERR_IO);
    EXPECT_NE(std::string(qvlnk_last_error(h.p)).find("reset"), std::string::npos) << qvlnk_last_error(h.p);
    EXPECT_NE(std::string(qvlnk_last_error(h.p)).find(net.target), std::string::npos) << qvlnk_last_error(h.p);
    net.front.SetStall(false);
}

}  // namespace

// A confirmed send says printed only for what the printer processed: paper
// ending anywhere in the job gives held, a printer that never answers the
// question gives unknown within the bound, and a held job prints once, in
// order, when paper is back.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "handle/confirmed_send.h"
#include "handle_fixture.h"
#include "profile.h"

namespace {

using qvhandle::Address;
using qvhandle::Handle;
using qvhandle::NetPrinter;
using qvhandle::PtyPrinter;

constexpr size_t kJob = 64 * 1024;
constexpr int kRuns = 20;

std::vector<uint8_t> Job() {
    std::vector<uint8_t> job(kJob);
    for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<uint8_t>('A' + i % 26);
    return job;
}

// What the printer printed, collected from its print sink.
struct Printed {
    explicit Printed(qvsim::PrinterModel& m) {
        m.SetPrintSink([this](uint8_t b) {
            std::lock_guard<std::mutex> g(lock);
            bytes.push_back(b);
        });
    }
    std::vector<uint8_t> Get() {
        std::lock_guard<std::mutex> g(lock);
        return bytes;
    }
    std::mutex lock;
    std::vector<uint8_t> bytes;
};

void SetCondition(qvsim::PrinterModel& m, const char* name) {
    std::string error;
    m.EditProfile([&](qvsim::PrinterProfile& p) { EXPECT_TRUE(qvsim::ApplyNamedStatus(p, name, &error)) << error; });
}

qvlnk_send_result Send(qvlnk_printer* p, const std::vector<uint8_t>& job, int32_t boundMs, qvlnk_result* r) {
    qvlnk_send_result res;
    qvlnk_send_result_init(&res);
    *r = qvlnk_send_confirmed(p, job.data(), job.size(), boundMs, &res);
    return res;
}

TEST(ConfirmedSend, PaperEndAnywhereInTheJobIsNeverPrinted) {
    const std::vector<uint8_t> job = Job();
    // Paper ends before the first byte, in the middle, before the last
    // byte, right after the last one (before the question), or never.
    struct Case {
        size_t at;
        int32_t outcome;
    };
    const Case cases[] = {{0, QVLNK_SEND_HELD},         {kJob / 2, QVLNK_SEND_HELD}, {kJob - 1, QVLNK_SEND_HELD},
                          {kJob, QVLNK_SEND_HELD},      {kJob + 1, QVLNK_SEND_PRINTED}};
    int host = 10;
    for (const Case& c : cases) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE("paper end at " + std::to_string(c.at) + ", run " + std::to_string(run));
            NetPrinter printer(Address(host++ % 200 + 10));
            ASSERT_TRUE(printer.started);
            Printed printed(printer.model);
            std::string error;
            ASSERT_TRUE(printer.model.AddFaults("paper-end-at " + std::to_string(c.at), &error)) << error;
            Handle h(printer.target);
            ASSERT_EQ(h.result, QVLNK_OK) << qvhandle::Reason(nullptr);
            qvlnk_result r;
            qvlnk_send_result res = Send(h.p, job, 0, &r);
            ASSERT_EQ(r, QVLNK_OK) << qvhandle::Reason(h.p);
            ASSERT_EQ(res.outcome, c.outcome) << res.reason;
            EXPECT_EQ(res.bytes_written, static_cast<int64_t>(kJob));
            if (c.outcome == QVLNK_SEND_PRINTED) {
                EXPECT_STREQ(res.reason, "");
                EXPECT_EQ(printed.Get(), job);
                continue;
            }
            EXPECT_EQ(res.hold_reason, QVLNK_HOLD_PAPER_END);
            EXPECT_NE(std::string(res.reason).find("paper end"), std::string::npos) << res.reason;
            EXPECT_EQ(printed.Get().size(), std::min(c.at, kJob));
            // Paper back: the rest prints, and the job is there once, in order.
            SetCondition(printer.model, "ready");
            EXPECT_EQ(printed.Get(), job);
        }
    }
}

// A printer whose cover is open takes the job in but tells that it stands:
// held with that reason, never printed.
TEST(ConfirmedSend, CoverOpenIsHeldWithItsReason) {
    NetPrinter printer(Address(2));
    ASSERT_TRUE(printer.started);
    SetCondition(printer.model, "cover-open");
    Handle h(printer.target);
    ASSERT_EQ(h.result, QVLNK_OK);
    qvlnk_result r;
    qvlnk_send_result res = Send(h.p, Job(), 0, &r);
    ASSERT_EQ(r, QVLNK_OK) << qvhandle::Reason(h.p);
    EXPECT_EQ(res.outcome, QVLNK_SEND_HELD);
    EXPECT_EQ(res.hold_reason, QVLNK_HOLD_COVER_OPEN) << res.reason;
}

TEST(ConfirmedSend, APrinterThatNeverAnswersTheQuestionIsUnknownWithinTheBound) {
    NetPrinter printer(Address(3));
    ASSERT_TRUE(printer.started);
    std::string error;
    ASSERT_TRUE(printer.model.AddFaults("silent 1D4941", &error)) << error;
    Handle h(printer.target);
    ASSERT_EQ(h.result, QVLNK_OK);
    qvlnk_result r;
    qvlnk_send_result res = Send(h.p, Job(), 1500, &r);
    ASSERT_EQ(r, QVLNK_OK) << qvhandle::Reason(h.p);
    EXPECT_EQ(res.outcome, QVLNK_SEND_UNKNOWN);
    EXPECT_EQ(res.bound_ms, 1500);
    EXPECT_GE(res.waited_ms, 1500);
    EXPECT_NE(std::string(res.reason).find("did not confirm within 1500 ms"), std::string::npos) << res.reason;
}

TEST(ConfirmedSend, PrintsOverThePtyAndDerivesItsBoundFromTheLineSpeed) {
    PtyPrinter printer;
    ASSERT_TRUE(printer.started);
    Printed printed(printer.model);
    Handle h(printer.target + "?flow=none");
    ASSERT_EQ(h.result, QVLNK_OK) << qvhandle::Reason(nullptr);
    qvlnk_result r;
    const std::vector<uint8_t> job = Job();
    qvlnk_send_result res = Send(h.p, job, 0, &r);
    ASSERT_EQ(r, QVLNK_OK) << qvhandle::Reason(h.p);
    EXPECT_EQ(res.outcome, QVLNK_SEND_PRINTED) << res.reason;
    EXPECT_EQ(printed.Get(), job);
    // 64 KiB at the line's speed, ten bits a byte, plus the margin.
    EXPECT_EQ(TConfirmedSend::DerivedBound(kJob, 9600 / 10), static_cast<int32_t>(kJob * 1000 / 960) + 10000);
}

TEST(ConfirmedSend, RefusesAMissingResultOrData) {
    NetPrinter printer(Address(4));
    Handle h(printer.target);
    ASSERT_EQ(h.result, QVLNK_OK);
    EXPECT_EQ(qvlnk_send_confirmed(h.p, "x", 1, 0, nullptr), QVLNK_ERR_INVALID_ARGUMENT);
    qvlnk_send_result res;
    qvlnk_send_result_init(&res);
    EXPECT_EQ(qvlnk_send_confirmed(h.p, nullptr, 5, 0, &res), QVLNK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(qvlnk_send_confirmed(nullptr, "x", 1, 0, &res), QVLNK_ERR_INVALID_ARGUMENT);
}

}  // namespace

// A printer at paper end stops processing: what it received waits in order,
// real-time requests are still answered, and everything goes on when paper
// is back. Other off-line conditions do not hold its input.
#include <gtest/gtest.h>

#include <string>

#include "printer_model.h"
#include "profile.h"

namespace {

using qvsim::Bytes;
using qvsim::PrinterModel;

void Feed(PrinterModel& m, const Bytes& b) { m.Feed(b.data(), b.size()); }
void Feed(PrinterModel& m, const std::string& s) { Feed(m, Bytes(s.begin(), s.end())); }

Bytes Out(PrinterModel& m) {
    Bytes out;
    m.TakeDueOutput(&out);
    return out;
}

const Bytes kVersionQuery{0x1D, 0x49, 0x41};
const Bytes kPrinterStatus{0x10, 0x04, 0x01};
const Bytes kVersionAnswer{'_', '1', '.', '0', '0', ' ', 'E', 'S', 'C', 0x00};

struct Held : ::testing::Test {
    PrinterModel model;
    std::string printed;
    void SetUp() override { model.SetPrintSink([this](uint8_t b) { printed.push_back(static_cast<char>(b)); }); }
    void Condition(const char* name) {
        std::string error;
        model.EditProfile([&](qvsim::PrinterProfile& p) { ASSERT_TRUE(qvsim::ApplyNamedStatus(p, name, &error)) << error; });
    }
};

TEST_F(Held, PaperEndKeepsTheInputAndAnswersOnlyRealTimeRequests) {
    Condition("paper-end");
    EXPECT_TRUE(model.Stopped());
    Feed(model, "receipt one ");
    Feed(model, kVersionQuery);
    Feed(model, kPrinterStatus);
    Feed(model, "two");
    EXPECT_EQ(Out(model), Bytes{0x1A});   // the status at once, the query not
    EXPECT_EQ(printed, "");
    EXPECT_EQ(model.Pending(), 12 + 3 + 3u);

    Condition("ready");
    EXPECT_FALSE(model.Stopped());
    EXPECT_EQ(printed, "receipt one two");
    EXPECT_EQ(Out(model), kVersionAnswer);
    EXPECT_EQ(model.Pending(), 0u);

    for (const char* other : {"cover-open", "offline"}) {
        SCOPED_TRACE(other);
        Condition(other);
        EXPECT_FALSE(model.Stopped());
        Feed(model, kVersionQuery);
        EXPECT_EQ(Out(model), kVersionAnswer);
    }
}

TEST_F(Held, PaperEndAtAByteCountStopsThereAndGoesOnWhenPaperIsBack) {
    struct Case {
        size_t at;
        size_t job;
    };
    for (Case c : {Case{0, 100}, Case{1, 100}, Case{50, 100}, Case{99, 100}, Case{100, 100}, Case{150, 100}}) {
        SCOPED_TRACE(c.at);
        PrinterModel m;
        std::string out;
        m.SetPrintSink([&](uint8_t b) { out.push_back(static_cast<char>(b)); });
        std::string error;
        ASSERT_TRUE(m.AddFaults("paper-end-at " + std::to_string(c.at), &error)) << error;
        std::string job;
        for (size_t i = 0; i < c.job; ++i) job.push_back(static_cast<char>('a' + i % 26));
        Feed(m, job);
        Feed(m, kVersionQuery);
        const bool stops = c.at <= c.job;
        EXPECT_EQ(out, job.substr(0, std::min(c.at, c.job)));
        // At exactly the job's length the paper ends before the query is taken.
        EXPECT_EQ(Out(m), stops ? Bytes{} : kVersionAnswer);
        EXPECT_EQ(m.Stopped(), stops);
        if (!stops) continue;
        Feed(m, kPrinterStatus);
        EXPECT_EQ(Out(m), Bytes{0x1A});
        m.EditProfile([&](qvsim::PrinterProfile& p) { ASSERT_TRUE(qvsim::ApplyNamedStatus(p, "ready", &error)); });
        EXPECT_EQ(out, job);   // once, in order
        EXPECT_EQ(Out(m), kVersionAnswer);
    }
}

}  // namespace

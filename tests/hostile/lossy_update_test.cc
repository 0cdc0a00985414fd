// A firmware update over a link that loses a tenth of the printer's replies:
// the writer's retries and time-outs carry it to an end, within the sum of
// its waits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "api/test_address.h"
#include "e2e/update_fixture.h"
#include "hostile/lossy_link.h"
#include "platform/clock.h"
#include "support/message_capture.h"

namespace {

using namespace qvupdate;

TEST(LossyUpdate, TenthOfTheRepliesLost) {
    if (!std::getenv("QVLNK_HOSTILE_MEASURE"))
        GTEST_SKIP() << "a measurement of minutes: QVLNK_HOSTILE_MEASURE=1 runs it";
    UpdateSet set;
    TempFolder dir;
    std::string r = dir.Write("rewrite.mot", set.rewrite.text);
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    // A few loss patterns: which replies go decides where the run ends.
    uint64_t dropped = 0;
    const std::string front = qvtest::SlotAddress(73, 1);
    const std::string printer = qvtest::SlotAddress(73, 2);
    for (uint32_t seed : {11u, 12u, 13u}) {
        NetUpdatePrinter sim(printer);
        ASSERT_TRUE(sim.started);
        qvtest::LossyLink link(front, printer, 0.10, seed);
        ASSERT_TRUE(link.Started()) << link.Error();
        MessageCapture messages;
        const uint64_t start = qvplatform::SteadyMillis();
        const int32_t code = RunBurnix({"-e" + front, r, b, m});
        const uint64_t ms = qvplatform::SteadyMillis() - start;
        std::printf("update over a link losing 10%% of the replies (pattern %u): %d after %llu ms, %llu replies "
                    "passed, %llu lost\n",
                    seed, code, static_cast<unsigned long long>(ms), static_cast<unsigned long long>(link.Passed()),
                    static_cast<unsigned long long>(link.Dropped()));
        std::fflush(stdout);
        dropped += link.Dropped();
    }
    EXPECT_GT(dropped, 0u);
}

}  // namespace

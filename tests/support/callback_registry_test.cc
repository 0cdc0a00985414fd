/*
 * Pins down the numbers ProgressValue returns and checks that progress reports and message texts
 * reach a registered callback and nothing else. The two callback tests register plain functions
 * that append to file-wide vectors, then compare the whole vector, so order and count matter too.
 * Registration outlives a test, so both clear their vector first and go back to a null callback
 * before they end.
 */
#include "support/callback_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Results are not clamped to 0..1000: the inputs 1, 0, 1, 0 must give -662.
struct ProgressCase {
    int32_t N, k, p, v;
    int32_t expected;
    const char* why;
};

// Rows tried in order; integer division truncates toward zero.
const ProgressCase kProgress[] = {
    {0, 0, 0, 500, 50, "identification before any file"},
    {0, 0, 0, -15, -1, "v / 10 truncates toward zero"},
    {2, 2, 0, 500, 938, "identification after the last file"},
    {1, 1, 0, 0, 862, "k = N with phase 0"},
    {2, 0, 2, 500, 972, "final wait after leaving writing mode"},
    {1, 0, 2, 0, 926, "the k = 0 row wins over the general phase 2 row"},
    {3, 1, 4, 7, 1000, "complete"},
    {0, 0, 4, 0, 1000, "complete, also with nothing counted"},
    {2, 2, 1, 500, 681, "writing file 2 of 2 at half"},
    {1, 1, 1, 0, 100, "writing starts"},
    {1, 1, 1, 1000, 735, "writing done"},
    {1, 1, 2, 500, 767, "wait after mode-out"},
    {1, 1, 3, 1000, 862, "wait after restart"},
    {1, 0, 1, 0, -662, "negative numerator truncates toward zero"},
    {2, 1, 0, 0, 0, "phase 0 in the middle of the run"},
    {2, 1, 5, 0, 0, "unknown phase"},
    {2, 1, -1, 0, 0, "negative phase"},
};

TEST(Progress, Table) {
    for (const ProgressCase& c : kProgress)
        EXPECT_EQ(ProgressValue(c.N, c.k, c.p, c.v), c.expected)
            << c.why << " (N=" << c.N << " k=" << c.k << " p=" << c.p << " v=" << c.v << ")";
}

std::vector<int32_t> g_progress;
void QVLNK_CALLBACK OnProgress(int32_t n) { g_progress.push_back(n); }
std::vector<std::string> g_messages;
void QVLNK_CALLBACK OnMessage(const char* s) { g_messages.push_back(s); }

TEST(Progress, ReportsReachTheRegisteredCallbackOnly) {
    g_progress.clear();
    SetProgressCallback(nullptr);
    ReportProgress(2, 2, 1, 500);
    ReportPlainProgress(42);
    EXPECT_TRUE(g_progress.empty());

    SetProgressCallback(&OnProgress);
    ReportProgress(2, 2, 1, 500);
    // Plain values arrive unchanged, negative ones included, while the call before delivers the
    // computed 681 from the table.
    ReportPlainProgress(42);
    ReportPlainProgress(-3);
    SetProgressCallback(nullptr);
    // With the callback still registered this would append 1000, the table's result for the same
    // inputs.
    ReportProgress(0, 0, 4, 0);
    EXPECT_EQ(g_progress, (std::vector<int32_t>{681, 42, -3}));
}

TEST(MessageSink, DeliversOneCallPerText) {
    g_messages.clear();
    MessageSink("dropped\n");
    SetMessageCallback(&OnMessage);
    MessageSink("one\n");
    // Empty text still makes a call; null makes none, and OnMessage could not build a string from
    // it.
    MessageSink("");
    MessageSink(nullptr);
    SetMessageCallback(nullptr);
    MessageSink("dropped too\n");
    EXPECT_EQ(g_messages, (std::vector<std::string>{"one\n", ""}));
}

}  // namespace

// The last-error record: what a failing system call leaves, how it reads,
// and that each thread keeps its own.
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/file_access.h"

namespace {

using namespace qvplatform;

TEST(PlatformError, DescribeJoinsCallObjectAndText) {
    // An empty object leaves out its space, an empty call leaves the reason alone, and a default
    // record reads as an empty string. The code does not appear in the text.
    const struct {
        PlatformError e;
        const char* text;
    } cases[] = {
        {{2, "open", "/dev/ttyUSB0", "No such file or directory"}, "open /dev/ttyUSB0: No such file or directory"},
        {{32, "send", "", "Broken pipe"}, "send: Broken pipe"},
        {{0, "connect", "203.0.113.3:9100", "refused by the guard"}, "connect 203.0.113.3:9100: refused by the guard"},
        {{0, "", "", "a reason alone"}, "a reason alone"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribePlatformError(c.e), c.text);
}

TEST(PlatformError, AFailingCallLeavesTheSystemsCodeAndText) {
    // The record outlives a test, so an earlier failure on this thread could still be in it.
    ClearPlatformError();
    EXPECT_EQ(DescribePlatformError(LastPlatformError()), "");
    std::string folder;
    ASSERT_TRUE(MakeTempFolder("qvlnk-lasterror-", &folder));
    const std::string missing = folder + "/missing.bin";

    TReadFile f;
    EXPECT_FALSE(f.Open(missing));
    const PlatformError& e = LastPlatformError();
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(e.object, missing);
    EXPECT_FALSE(e.text.empty());
    // The text must be the system's wording for the code, not one of the file class's own.
    EXPECT_EQ(e.text, PlatformErrorText(e.code));
    EXPECT_TRUE(PlatformErrorIsMissing(e));
    EXPECT_FALSE(PlatformErrorIsForbidden(e));
    EXPECT_EQ(DescribePlatformError(e), e.call + " " + missing + ": " + e.text);

    // A later success leaves the record alone; only a new failure replaces it.
    EXPECT_TRUE(RemoveFolder(folder));
    EXPECT_EQ(LastPlatformError().object, missing);
    // The folder is already gone, so removing it again fails, and the record now names the folder
    // instead of the file.
    EXPECT_FALSE(RemoveFolder(folder));
    EXPECT_EQ(LastPlatformError().object, folder);
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    ClearPlatformError();
    EXPECT_EQ(LastPlatformError().code, 0);
    EXPECT_EQ(LastPlatformError().call, "");
}

TEST(PlatformError, EachThreadKeepsItsOwn) {
    SetPlatformErrorText("here", "main", "main thread's");
    std::string seen;
    std::thread t([&] {
        // Reads before it writes: an empty string here shows that the main thread's record, set
        // before this thread began, is not visible. The worker's own record must then leave the
        // main thread's unchanged.
        seen = DescribePlatformError(LastPlatformError());
        SetPlatformErrorText("there", "worker", "worker's");
    });
    t.join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(DescribePlatformError(LastPlatformError()), "here main: main thread's");
    // Marks a record as missing without any failing system call, which the predicate must
    // recognise as well.
    SetPlatformErrorMissing("open", "COM9");
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    ClearPlatformError();
}

}  // namespace

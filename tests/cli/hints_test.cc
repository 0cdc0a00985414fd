// The hint beside a failure's reason: the library's own remedy moves into
// the hint field, so --json never says "hint":"" while the message gives one.
#include <gtest/gtest.h>

#include "hints.h"

namespace {

TEST(CliHints, TheLibrarysRemedyMovesFromTheMessageIntoTheHint) {
    struct Case {
        qvlnk_result result;
        int32_t kind;
        std::string message;
        std::string wantMessage;
        std::string wantHint;
    };
    const std::string remedy = "add the user to group dialout, or install the udev rules 60-qvlnk.rules";
    const Case cases[] = {
        {QVLNK_ERR_PERMISSION, QVLNK_KIND_SERIAL, "open /dev/ttyS0: Permission denied (" + remedy + ")",
         "open /dev/ttyS0: Permission denied", remedy},
        {QVLNK_ERR_PERMISSION, QVLNK_KIND_LPT,
         "open /dev/lp0: Permission denied (add the user to group lp, or install the udev rules 60-qvlnk.rules)",
         "open /dev/lp0: Permission denied", "add the user to group lp, or install the udev rules 60-qvlnk.rules"},
        // No remedy from the library: qvlnk's own.
        {QVLNK_ERR_PERMISSION, QVLNK_KIND_SERIAL, "open /dev/ttyS0: Permission denied",
         "open /dev/ttyS0: Permission denied", "add the user to group dialout, or install the udev rules"},
        {QVLNK_ERR_TIMEOUT, QVLNK_KIND_NET, "tcp://127.0.0.9: no answer within 300 ms",
         "tcp://127.0.0.9: no answer within 300 ms", "is it powered and on this network?"},
        // A parenthesis that is no remedy stays where it is.
        {QVLNK_ERR_FILE, QVLNK_KIND_NONE, "upload: open up.mot (a copy): No space left on device",
         "upload: open up.mot (a copy): No space left on device", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const qvcli::Advice a = qvcli::AdviceFor(c.result, c.kind, c.message);
        EXPECT_EQ(a.message, c.wantMessage);
        EXPECT_EQ(a.hint, c.wantHint);
    }
}

}  // namespace

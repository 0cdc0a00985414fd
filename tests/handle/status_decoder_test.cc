// The ready decision of the status decoder, which qvlnk status, the CUPS
// backend and the Python package all go by.
#include <gtest/gtest.h>

#include <cstddef>

#include "handle/status_decoder.h"

namespace {

struct ReadyCase {
    const char* what;
    uint8_t raw[4];
    bool ready;
};

// One condition at a time on an idle printer's 12 12 12 12.
const ReadyCase kCases[] = {
    {"idle", {0x12, 0x12, 0x12, 0x12}, true},
    {"paper near end", {0x12, 0x12, 0x12, 0x1E}, true},
    {"drawer pin high", {0x16, 0x12, 0x12, 0x12}, true},
    {"feed button pressed", {0x52, 0x12, 0x12, 0x12}, true},
    {"off line", {0x1A, 0x12, 0x12, 0x12}, false},
    // On line, cover shut, paper there, no error bit: only the recovery wait.
    {"waiting for on-line recovery", {0x32, 0x12, 0x12, 0x12}, false},
    {"cover open", {0x12, 0x16, 0x12, 0x12}, false},
    {"stopped at paper end", {0x12, 0x32, 0x12, 0x12}, false},
    {"error", {0x12, 0x52, 0x12, 0x12}, false},
    {"recoverable error", {0x12, 0x12, 0x16, 0x12}, false},
    {"cutter error", {0x12, 0x12, 0x1A, 0x12}, false},
    {"unrecoverable error", {0x12, 0x12, 0x32, 0x12}, false},
    {"auto-recoverable error", {0x12, 0x12, 0x52, 0x12}, false},
    {"paper end", {0x12, 0x12, 0x12, 0x72}, false},
};

TEST(StatusDecoder, ReadyIsDecidedFromEveryConditionThatStopsAJob) {
    for (const ReadyCase& c : kCases) {
        SCOPED_TRACE(c.what);
        qvlnk_printer_status st;
        qvlnk_printer_status_init(&st);
        st.ready = -1;
        TStatusDecoder::Decode(c.raw, &st);
        EXPECT_EQ(st.ready, c.ready ? 1 : 0);
        EXPECT_EQ(TStatusDecoder::Ready(c.raw), c.ready);
    }
}

TEST(StatusDecoder, ACallerWithTheOlderRecordKeepsItsBytesAfterRaw) {
    // A program built before `ready` existed hands a record that ends at raw.
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    st.size = offsetof(qvlnk_printer_status, ready);
    st.ready = 0x5A5A5A5A;
    const uint8_t idle[4] = {0x12, 0x12, 0x12, 0x12};
    TStatusDecoder::Decode(idle, &st);
    EXPECT_EQ(st.online, 1);
    EXPECT_EQ(st.raw[3], 0x12);
    EXPECT_EQ(st.ready, 0x5A5A5A5A);
}

}  // namespace

// A second QVLNK_Open to another printer of the same kind: what is written
// afterwards reaches the printer asked for, and only that one.
#include <gtest/gtest.h>

#include "api/test_address.h"
#include "qvlnkapi.h"
#include "transports/net_sim_fixture.h"

namespace {

COMM_SETTING NetTo(int host) {
    COMM_SETTING s = qvtest::NetSetting(qvtest::SlotAddress(71, host));
    s.Synchro = 1;
    return s;
}

TEST(SecondOpen, WritesGoToThePrinterLastAskedFor) {
    qvtest::NetSimPrinter first(qvtest::SlotAddress(71, 4));
    qvtest::NetSimPrinter second(qvtest::SlotAddress(71, 5));
    ASSERT_TRUE(first.started && second.started);
    COMM_SETTING s = NetTo(4);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    int32_t n = 0;
    ASSERT_EQ(QVLNK_Write("one", 3, &n), 1);
    ASSERT_TRUE(first.model.WaitReceived(3, 2000));

    s = NetTo(5);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    ASSERT_EQ(QVLNK_Write("two", 3, &n), 1);
    ASSERT_TRUE(second.model.WaitReceived(3, 2000));
    EXPECT_EQ(second.model.Received(), (std::vector<uint8_t>{'t', 'w', 'o'}));
    EXPECT_EQ(first.model.Received(), (std::vector<uint8_t>{'o', 'n', 'e'}));
    EXPECT_EQ(QVLNK_Close(), 1);
}

}  // namespace

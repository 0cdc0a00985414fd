/*
 * Tests the process-wide port table: how entries are created, counted, forwarded to and deleted,
 * first through the Port functions and then through TQVComm managers. The fixture installs the
 * recording transport as the factory, so a test can check return values, the counter g_nPortRef,
 * and the recording transport's log and count of live objects. All of this state outlives a single
 * test, so each counted creation must be matched by a delete before the test ends, or the
 * fixture's checks fail.
 */
#include "comm/classic_ports.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "comm/qvcomm.h"
#include "comm/recording_transport.h"
#include "platform/event_pump.h"

namespace {

// The factory member is built before SetUp and destroyed after TearDown, so the recording
// transport stays installed for the whole test body.
class PortTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(g_nPortRef, 0);
        ASSERT_FALSE(PortTableIsSetUp());
        // The factory scope clears the log but not this count, so it is zeroed here to keep an
        // earlier test's leftovers out of the check in TearDown.
        TRecordingTransport::Live() = 0;
    }
    void TearDown() override {
        EXPECT_EQ(g_nPortRef, 0);
        EXPECT_EQ(TRecordingTransport::Live(), 0);
    }
    RecordingFactoryScope factory;
};

// A refused creation still raises the counter and so needs its own PortDelete. The counter goes 0,
// 1, 2 for the refused 9 and -1, and two deletes on empty entries bring it back to 0.
TEST_F(PortTable, CreateRefusesKindNineAndStillCounts) {
    PortTableInit(nullptr);
    EXPECT_EQ(PortCreate(9), -1);
    EXPECT_EQ(g_nPortRef, 1);
    EXPECT_EQ(PortGet(9), nullptr);
    EXPECT_EQ(PortCreate(-1), -1);
    EXPECT_EQ(g_nPortRef, 2);
    EXPECT_EQ(PortDelete(9), 1);
    EXPECT_EQ(PortDelete(0), 1);
    EXPECT_EQ(g_nPortRef, 0);
    PortTableTerm();
}

TEST_F(PortTable, CreateRefusesAnOccupiedEntry) {
    PortTableInit(nullptr);
    EXPECT_EQ(PortCreate(3), 3);
    TQVLNK* first = PortGet(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->nIndex, 3);
    EXPECT_EQ(first->nInterface, 3);
    EXPECT_EQ(PortCreate(3), -1);
    EXPECT_EQ(PortGet(3), first);
    EXPECT_EQ(g_nPortRef, 2);
    EXPECT_EQ(TRecordingTransport::Live(), 1);
    // One delete answers the creation that worked and one the refused creation, because both were
    // counted.
    PortDelete(3);
    PortDelete(3);
    PortTableTerm();
}

// These indexes are turned away before the counter is touched, unlike index 9 above, whose delete
// answers 1 and counts down.
TEST_F(PortTable, DeleteOutsideTheTableLeavesTheCounter) {
    EXPECT_EQ(PortDelete(256), -1);
    EXPECT_EQ(PortDelete(-1), -1);
    EXPECT_EQ(g_nPortRef, 0);
}

// Bad indexes and empty entries answer -1 without calling anything; only
// PortWrite and PortRead clear their counts.
TEST_F(PortTable, ForwardingMinusOneRule) {
    PortTableInit(nullptr);
    // Must come before the creations, because the factory looks at Missing only when it is asked
    // for a transport.
    TRecordingTransport::Missing().insert(IF_NET);
    for (int k = 0; k < QV_KIND_COUNT; ++k) PortCreate(k);
    ASSERT_EQ(PortGet(IF_NET), nullptr);
    TRecordingTransport::Log().clear();

    COMM_SETTING cs{};
    uint8_t buf[4] = {1, 2, 3, 4};
    for (int32_t index : {-1, IF_NET, 9, 255, 256, 300}) {
        SCOPED_TRACE(index);
        // 77 is a marker: a count of 0 after the call proves that the call wrote it.
        int32_t count = 77;
        EXPECT_EQ(PortWrite(index, 0, buf, 4, &count), -1);
        EXPECT_EQ(count, 0);
        count = 77;
        EXPECT_EQ(PortRead(index, buf, 4, &count), -1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(PortWrite(index, 0, buf, 4, nullptr), -1);
        EXPECT_EQ(PortRead(index, buf, 4, nullptr), -1);
        EXPECT_EQ(PortOpen(index), -1);
        EXPECT_EQ(PortClose(index), -1);
        EXPECT_EQ(PortResetDevice(index), -1);
        EXPECT_EQ(PortGetPortInfo(index, nullptr), -1);
        EXPECT_EQ(PortGetIsOpen(index), -1);
        EXPECT_EQ(PortGetIsOnLine(index), -1);
        EXPECT_EQ(PortSetCommSetting(index, &cs), -1);
        EXPECT_EQ(PortSetNoFlow(index, 1), -1);
        EXPECT_EQ(PortTerminate(index), -1);
    }
    EXPECT_TRUE(TRecordingTransport::Log().empty());
    // The log has to be checked before this loop, since each transport's destructor adds a
    // "delete" entry.
    for (int k = QV_KIND_COUNT - 1; k >= 0; --k) PortDelete(k);
    PortTableTerm();
}

TEST_F(PortTable, ForwardingReachesTheSlot) {
    PortTableInit(nullptr);
    for (int k = 0; k < QV_KIND_COUNT; ++k) ASSERT_EQ(PortCreate(k), k);
    TRecordingTransport* usb = TRecordingTransport::At(IF_USB);
    ASSERT_NE(usb, nullptr);
    usb->nOpenResult = 0;
    usb->nNoFlowResult = 7;
    // A transport may itself answer -1, and it is passed on unchanged, so -1 from PortGetIsOnLine
    // does not by itself mean an empty entry.
    usb->nOnLine = -1;
    EXPECT_EQ(PortOpen(IF_USB), 0);
    EXPECT_EQ(PortSetNoFlow(IF_USB, 1), 7);
    EXPECT_EQ(PortGetIsOnLine(IF_USB), -1);
    EXPECT_EQ(PortTerminate(IF_USB), 1);
    auto calls = TRecordingTransport::Calls(IF_USB, "SetNoFlow");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg, 1);
    // Nothing reached another kind.
    for (const TransportCall& c : TRecordingTransport::Log()) EXPECT_EQ(c.kind, IF_USB) << c.op;
    for (int k = QV_KIND_COUNT - 1; k >= 0; --k) PortDelete(k);
    PortTableTerm();
}

TQVLNK* ThrowingFactory(int32_t, int32_t) { throw std::bad_alloc(); }

// The exception does not leave PortCreate, which still returns the kind. Its result alone
// therefore does not prove that a transport exists; PortGet does.
TEST_F(PortTable, FailedAllocationLeavesTheEntryEmpty) {
    PortSetFactory(&ThrowingFactory);
    PortTableInit(nullptr);
    EXPECT_EQ(PortCreate(IF_COM), IF_COM);
    EXPECT_EQ(PortGet(IF_COM), nullptr);
    EXPECT_EQ(PortOpen(IF_COM), -1);
    PortDelete(IF_COM);
    PortTableTerm();
}

// Two managers share one set of transports, whichever goes first.
class TwoManagers : public PortTable, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoManagers, ShareTheTransportsAndTheLastOneDeletesThem) {
    const bool firstGoesFirst = GetParam();
    auto first = std::make_unique<TQVComm>();
    EXPECT_EQ(g_nPortRef, 9);
    EXPECT_EQ(TRecordingTransport::Live(), 9);
    EXPECT_TRUE(PortTableIsSetUp());
    TQVLNK* entries[QV_KIND_COUNT];
    for (int k = 0; k < QV_KIND_COUNT; ++k) {
        entries[k] = PortGet(k);
        ASSERT_NE(entries[k], nullptr);
    }

    auto second = std::make_unique<TQVComm>();   // all nine creations refused
    EXPECT_EQ(g_nPortRef, 18);
    EXPECT_EQ(TRecordingTransport::Live(), 9);
    for (int k = 0; k < QV_KIND_COUNT; ++k) EXPECT_EQ(PortGet(k), entries[k]);

    if (firstGoesFirst)
        first.reset();
    else
        second.reset();
    EXPECT_EQ(g_nPortRef, 9);
    EXPECT_EQ(TRecordingTransport::Live(), 9);
    EXPECT_TRUE(PortTableIsSetUp());
    for (int k = 0; k < QV_KIND_COUNT; ++k) EXPECT_EQ(PortGet(k), entries[k]);

    // Resetting the pointer that is already empty does nothing, so both orders can share these
    // lines.
    first.reset();
    second.reset();
    EXPECT_EQ(g_nPortRef, 0);
    EXPECT_EQ(TRecordingTransport::Live(), 0);
    EXPECT_FALSE(PortTableIsSetUp());
    for (int k = 0; k < MAX_PORT; ++k) EXPECT_EQ(g_PortTable[k], nullptr);
    // Deleted from kind 8 down to 0.
    std::vector<int32_t> order;
    // The manager that went first deleted no transport, so the log holds just the nine deletes of
    // the last one.
    for (const TransportCall& c : TRecordingTransport::Log())
        if (c.op == "delete") order.push_back(c.kind);
    EXPECT_EQ(order, (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, TwoManagers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("FirstDestroyedFirst") : std::string("SecondDestroyedFirst");
                         });

TEST_F(PortTable, EventPumpIsMadeAgainAfterATearDown) {
    auto m = std::make_unique<TQVComm>();
    ASSERT_TRUE(PortTableIsSetUp());
    m.reset();
    ASSERT_FALSE(PortTableIsSetUp());
    EXPECT_EQ(qvplatform::EventPumpPost({qvplatform::EventTarget::Usb, qvplatform::kFirstNoticeCode + 1, 0, 0}), 0);

    m = std::make_unique<TQVComm>();
    ASSERT_TRUE(PortTableIsSetUp());
    int usb = 0, tcp = 0;
    qvplatform::EventPumpSetHandler(qvplatform::EventTarget::Usb, [&](const qvplatform::PumpEvent&) { ++usb; });
    qvplatform::EventPumpSetHandler(qvplatform::EventTarget::Tcp, [&](const qvplatform::PumpEvent&) { ++tcp; });
    EXPECT_EQ(qvplatform::EventPumpPost({qvplatform::EventTarget::Usb, qvplatform::kFirstNoticeCode + 1, 0, 0}), 1);
    EXPECT_EQ(qvplatform::EventPumpPost({qvplatform::EventTarget::Tcp, qvplatform::kFirstNoticeCode + 2, 0, 0}), 1);
    // Posting only queues an event; the handlers run inside this call, which returns how many
    // events it delivered.
    EXPECT_EQ(qvplatform::EventPumpPump(), 2);
    EXPECT_EQ(usb, 1);
    EXPECT_EQ(tcp, 1);
    // The handlers hold references to usb and tcp, which would be destroyed before m at the end of
    // the body, so the manager is released here while both still exist.
    m.reset();
}

}  // namespace

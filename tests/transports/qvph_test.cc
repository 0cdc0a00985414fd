// TQVPH / TQVPH2 against the stub port-handler middleware: where the
// library is found, port names from settings and from the middleware's
// list, the open sequence, the write time-out rule, the receive callback
// (bytes from a simulated printer behind the port) and the listings.
#include "transports/qvph.h"

#include <gtest/gtest.h>

#include "e2e/serial_sim_fixture.h"
#include "platform/clock.h"
#include "transports/ph_lrs_stub_fixture.h"
#include "transports/qvph2.h"

namespace {

using qvtest::LibraryTree;
using qvtest::MiddlewareSetting;
using qvtest::ScopedEnv;
using qvtest::Stub;

// With no other address set before, this one and kZero leave the port on the local pipe. kRemote
// is what turns it into a tcp port.
constexpr uint8_t kLocal[4] = {192, 168, 192, 168};
constexpr uint8_t kZero[4] = {0, 0, 0, 0};
constexpr uint8_t kRemote[4] = {127, 50, 1, 2};
constexpr uint8_t kRealtimeStatusQuery[] = {0x10, 0x04, 0x01};
constexpr uint32_t kReplyWaitMs = 2000;

// Runs each test against the stub middleware, with the environment steered so that lookup by name
// fails and the folder tree decides. The links are made in SetUp, before a test body constructs
// its transport, because the tests expect IsLoaded() right after construction.
class QvphStub : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stub.Loaded());
        // Both folder layouts lead to the same stub library, so either class can be driven and
        // counted through the one stub object.
        tree.Link("VANTO/Orvel/libOrvel.so", stub.Path());
        tree.Link("Orvel/libOrvel.so", stub.Path());
    }
    std::string Url(TQVPH& ph) { return qvmw::FromUtf16(ph.PortUrl().c_str()); }
    // With synchro 1 the name is built from the port number, with 0 it is picked from the
    // middleware's list. A failed ASSERT_EQ here leaves only this helper, so the test body still
    // goes on.
    void SetPort(TQVPH& ph, int32_t port, int32_t synchro, const uint8_t ip[4]) {
        COMM_SETTING s = MiddlewareSetting(IF_PH, port, synchro, ip);
        ASSERT_EQ(ph.SetCommSetting(&s), 1);
    }

    Stub stub{"port_handler"};
    // Must stay above the settings below: members are initialised in declaration order, and two of
    // those settings take their value from tree.Dir().
    LibraryTree tree;
    // Names a library that does not exist, so the by-name route fails and the folder routes get
    // tested.
    ScopedEnv byName{qvmw::kSettingPhLibrary, "libqvlnk-test-absent.so"};
    ScopedEnv programFiles{qvmw::kSettingProgramFilesDir, tree.Dir().c_str()};
    ScopedEnv install{qvmw::kSettingOrvelInstallLocation, tree.Dir().c_str()};
};

TEST_F(QvphStub, LibraryIsFoundByNameOrUnderItsFolder) {
    {
        TQVPH ph(IF_PH);   // ProgramFilesDir/VANTO/Orvel
        EXPECT_TRUE(ph.IsLoaded());
        EXPECT_EQ(ph.nInterface, IF_PH);
        TQVPH2 ph2(IF_PH2);   // InstallLocation/Orvel
        EXPECT_TRUE(ph2.IsLoaded());
        EXPECT_EQ(ph2.nInterface, IF_PH2);
    }
    {
        // Closes the folder route for TQVPH, so a successful load can only come from the library
        // setting that follows.
        ScopedEnv nowhere(qvmw::kSettingProgramFilesDir, "/nonexistent-qvlnk");
        ScopedEnv named(qvmw::kSettingPhLibrary, stub.Path().c_str());
        TQVPH ph(IF_PH);
        EXPECT_TRUE(ph.IsLoaded());
    }
    // The inner scope has ended, so the by-name setting is the absent library again and no route
    // is left. InstallLocation still points at a tree with a linked library, which shows that
    // TQVPH does not look there.
    ScopedEnv nowhere(qvmw::kSettingProgramFilesDir, "/nonexistent-qvlnk");
    TQVPH ph(IF_PH);
    EXPECT_FALSE(ph.IsLoaded());
    COMM_SETTING s = MiddlewareSetting(IF_PH, 0, 0, kLocal);
    EXPECT_EQ(ph.SetCommSetting(&s), 0);
    EXPECT_EQ(ph.Open(), 0);
    EXPECT_EQ(ph.GetPortInfo(stdout), 0);
    EXPECT_EQ(ph.GetPortInfo(nullptr), 0);
    // Starts at -1 so that the check for 0 proves that a failed Write still sets the count.
    int32_t w = -1;
    EXPECT_EQ(ph.Write(0, "x", 1, &w), 0);
    EXPECT_EQ(w, 0);
    // Without a library Close gives 0. With a library loaded but nothing open it gives 1.
    EXPECT_EQ(ph.Close(), 0);
}

TEST_F(QvphStub, SynchroOneNamesThePortWithoutAskingTheMiddleware) {
    TQVPH ph(IF_PH);
    EXPECT_EQ(ph.PortName(), "RDXPRT001");
    SetPort(ph, 7, 1, kLocal);
    EXPECT_EQ(ph.PortName(), "RDXPRT007");
    EXPECT_EQ(Url(ph), "pipe://QV/RDXPRT007");
    EXPECT_EQ(stub.Count("Open"), 0);
    EXPECT_EQ(stub.Count("Ioctl"), 0);
}

TEST_F(QvphStub, NetworkAddressMakesThePortRemoteForGood) {
    TQVPH ph(IF_PH);
    // An all-zero address counts as no network address, so the port stays on the pipe.
    SetPort(ph, 3, 1, kZero);
    EXPECT_EQ(ph.bRemote, 0);
    EXPECT_EQ(Url(ph), "pipe://QV/RDXPRT003");
    SetPort(ph, 3, 1, kRemote);
    EXPECT_EQ(ph.bRemote, 1);
    EXPECT_EQ(ph.Host(), "127.50.1.2");
    EXPECT_EQ(Url(ph), "tcp://127.50.1.2/QV/RDXPRT003");
    // A local address does not undo the earlier remote one: only the port number changes, and the
    // host stays 127.50.1.2.
    SetPort(ph, 4, 1, kLocal);
    EXPECT_EQ(Url(ph), "tcp://127.50.1.2/QV/RDXPRT004");
}

TEST_F(QvphStub, PortNameIsPickedFromTheListByNumber) {
    stub.Control("port A USB -");
    stub.Control("port PORTNAME-LONG COM -");
    stub.Control("port RDXPRT0003 NET -");
    // The address prefix puts this entry in that host's list. The name taken from it later is just
    // REMOTE9.
    stub.Control("port 127.50.1.2/REMOTE9 NET -");
    TQVPH ph(IF_PH);
    // Numbers count from 0, so 2 picks the third entry, RDXPRT0003.
    SetPort(ph, 2, 0, kLocal);
    EXPECT_EQ(ph.PortName(), "RDXPRT0003");
    EXPECT_EQ(stub.Last("Open"), "pipe://QV");
    EXPECT_EQ(stub.Count("Close"), 1);   // the list handle
    SetPort(ph, 1, 0, kLocal);
    EXPECT_EQ(ph.PortName(), "PORTNAME-LONG");
    // 5 lies past the end of the list: the setting is still accepted, and the name picked before
    // stays.
    SetPort(ph, 5, 0, kLocal);
    EXPECT_EQ(ph.PortName(), "PORTNAME-LONG");
    SetPort(ph, 0, 0, kRemote);
    EXPECT_EQ(stub.Last("Open"), "tcp://127.50.1.2/QV/");
    EXPECT_EQ(ph.PortName(), "REMOTE9");
    // A list that cannot be read leaves the name alone.
    stub.Control("fault * list-fail");
    SetPort(ph, 1, 0, kLocal);
    EXPECT_EQ(ph.PortName(), "REMOTE9");
}

TEST_F(QvphStub, OpenReservesRegistersAndLearnsThePortType) {
    stub.Control("port RDXPRT001 USB -");
    TQVPH ph(IF_PH);
    SetPort(ph, 1, 1, kLocal);
    ASSERT_EQ(ph.Open(), 1);
    EXPECT_EQ(ph.GetIsOpen(), 1);
    EXPECT_NE(ph.GetHandle(), 0);
    EXPECT_EQ(stub.Last("Open"), "pipe://QV/RDXPRT001");
    EXPECT_EQ(stub.Last("Lock"), "2000");
    EXPECT_EQ(stub.Last("RegisterCallback"), "0x00060002");
    EXPECT_EQ(stub.Count("Ioctl 0x60050002"), 1);
    // The middleware answers 2 for this USB port, and Open keeps that answer in nRemotePortType.
    EXPECT_EQ(stub.Last("Ioctl 0x60050002"), "2");
    EXPECT_EQ(ph.nRemotePortType, 2);
    int opens = stub.Count("Open");
    // Opening again succeeds without reaching the middleware, so the count of opens must not move.
    EXPECT_EQ(ph.Open(), 1);
    EXPECT_EQ(stub.Count("Open"), opens);
    // Just the type: nothing is asked or written.
    int ioctls = stub.Count("Ioctl");
    EXPECT_EQ(ph.GetPortInfo(nullptr), 2);
    EXPECT_EQ(stub.Count("Ioctl"), ioctls);
    EXPECT_EQ(stub.Count("Open"), opens);
    EXPECT_EQ(ph.Close(), 1);
    EXPECT_EQ(stub.Count("Unlock"), 1);
    EXPECT_EQ(ph.GetIsOpen(), 0);
    EXPECT_EQ(ph.GetHandle(), 0);
    EXPECT_EQ(ph.Close(), 1);   // nothing open
    // Still 1: the second Close had no handle to unlock.
    EXPECT_EQ(stub.Count("Unlock"), 1);
}

TEST_F(QvphStub, RefusedLockClosesTheHandle) {
    stub.Control("port RDXPRT001 COM -");
    stub.Control("fault RDXPRT001 lock-refused");
    TQVPH ph(IF_PH);
    SetPort(ph, 1, 1, kLocal);
    EXPECT_EQ(ph.Open(), 0);
    EXPECT_EQ(ph.GetIsOpen(), 0);
    EXPECT_EQ(ph.GetHandle(), 0);
    // The middleware's open had already succeeded when the lock was refused, so Open has to give
    // that handle back itself.
    EXPECT_EQ(stub.Count("Close"), 1);
    // Unknown port: the middleware's open fails.
    SetPort(ph, 9, 1, kLocal);
    EXPECT_EQ(ph.Open(), 0);
}

// A time-out with all 5 bytes taken is a success on NET but a failure on USB, although both report
// 5 written. A short send of 2 out of 5 fails even on NET.
TEST_F(QvphStub, SendTimeoutCountsAsSentOnlyForNetworkPortsThatTookEverything) {
    const struct {
        const char* type;
        const char* fault;
        int32_t result;
        int32_t written;
    } cases[] = {
        {"NET", nullptr, 1, 5},       {"NET", "send-timeout", 1, 5}, {"USB", "send-timeout", 0, 5},
        {"NET", "send-short", 0, 2},  {"COM", nullptr, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.fault ? c.fault : "-"));
        // Clears the previous case's port and fault, so that send-short cannot spoil the COM case
        // after it.
        stub.Control("reset");
        stub.Control(std::string("port RDXPRT001 ") + c.type + " -");
        if (c.fault) stub.Control(std::string("fault RDXPRT001 ") + c.fault);
        TQVPH ph(IF_PH);
        COMM_SETTING s = MiddlewareSetting(IF_PH, 1, 1, kLocal);
        s.WriteTimeoutMultiplier = 3;
        s.WriteTimeoutConstant = 100;
        ph.SetCommSetting(&s);
        ASSERT_EQ(ph.Open(), 1);
        int32_t written = -1;
        EXPECT_EQ(ph.Write(0, "hello", 5, &written), c.result);
        EXPECT_EQ(written, c.written);
        // The time-out passed down is multiplier times length plus constant: 3 * 5 + 100 = 115.
        EXPECT_EQ(stub.Last("SendReceive"), "115");
    }
}

TEST_F(QvphStub, QuestionToTheOpenPortChangesNothing) {
    stub.Control("port RDXPRT001 USB -");
    TQVPH ph(IF_PH);
    SetPort(ph, 1, 1, kLocal);
    ASSERT_EQ(ph.Open(), 1);
    // A null setting is a question: it sends one query to the open port and returns whether that
    // worked, leaving name and time-outs as they were.
    EXPECT_EQ(ph.SetCommSetting(nullptr), 1);
    stub.Control("fault RDXPRT001 query-fail");
    EXPECT_EQ(ph.SetCommSetting(nullptr), 0);
    EXPECT_EQ(stub.Count("Ioctl 0x60060010"), 2);
    EXPECT_EQ(ph.PortName(), "RDXPRT001");
    EXPECT_EQ(ph.nWriteConstant, 2000u);
    EXPECT_EQ(ph.ResetDevice(), 0);
    // The reset request did reach the middleware once, even though ResetDevice returned 0.
    EXPECT_EQ(stub.Count("Ioctl 0x60060004"), 1);
    EXPECT_EQ(ph.GetIsOnLine(), 1);
}

TEST_F(QvphStub, ReceivedBytesAreQueuedPerObjectAndSurviveClose) {
    stub.Control("port RDXPRT001 USB -");
    TQVPH ph(IF_PH);
    TQVPH2 other(IF_PH2);
    uint8_t buf[8] = {};
    int32_t got = -1;
    // An empty queue is a success with count 0, even on a port never opened. TQVNET::Read gives 0
    // when it gets less than was asked for.
    EXPECT_EQ(ph.Read(buf, 8, &got), 1);   // nothing queued
    EXPECT_EQ(got, 0);
    SetPort(ph, 1, 1, kLocal);
    ASSERT_EQ(ph.Open(), 1);
    ASSERT_TRUE(stub.Deliver("RDXPRT001", {0x12, 0x34}));
    // Checked without waiting: the callback has queued the bytes by the time Deliver returns.
    EXPECT_EQ(ph.GetRecvCount(), 2);
    EXPECT_EQ(other.GetRecvCount(), 0);
    ph.Close();
    EXPECT_EQ(ph.GetRecvCount(), 2);
    // Closed, the queue still answers: a wait sees the bytes, Read takes them.
    EXPECT_EQ(ph.WaitRecv(0), 1);
    EXPECT_EQ(ph.Read(buf, 8, &got), 1);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
}

TEST_F(QvphStub, PortLeadsToASimulatedPrinter) {
    qvtest::SimPrinter printer;
    ASSERT_TRUE(printer.started);
    // The last field ties the port to the simulated printer's pty, where the other tests put "-".
    stub.Control("port RDXPRT002 USB " + printer.pty.Path());
    TQVPH2 ph(IF_PH2);
    TQVPH other(IF_PH);
    COMM_SETTING s = MiddlewareSetting(IF_PH2, 2, 1, kLocal);
    ph.SetCommSetting(&s);
    ASSERT_EQ(ph.Open(), 1);
    int32_t written = 0;
    ASSERT_EQ(ph.Write(0, kRealtimeStatusQuery, sizeof kRealtimeStatusQuery, &written), 1);
    ASSERT_TRUE(printer.model.WaitReceived(3, kReplyWaitMs));
    // Timing starts only once the printer has the whole query, so the reply gets its own two
    // seconds.
    uint32_t start = qvplatform::TickCount();
    while (ph.GetRecvCount() < 1 && qvplatform::TickCount() - start < kReplyWaitMs) qvplatform::SleepMs(5);
    uint8_t b = 0;
    int32_t got = 0;
    ASSERT_EQ(ph.Read(&b, 1, &got), 1);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(b, printer.model.Profile().realtimeStatus);
    EXPECT_EQ(other.GetRecvCount(), 0);
    EXPECT_EQ(ph.Close(), 1);
}

// Covers the fallbacks of a listing line: the model comes from Id.ModelName when ModelName is "-",
// and a port without a PortName ends after its type.
TEST_F(QvphStub, ListingShowsEachPortWithItsDetails) {
    stub.Control("port RDXPRT001 USB -");
    stub.Control("prop RDXPRT001 PortName USB001");
    stub.Control("prop RDXPRT001 ModelName QV-T90");
    stub.Control("port RDXPRT002 COM -");
    stub.Control("prop RDXPRT002 PortName COM3");
    stub.Control("prop RDXPRT002 ModelName -");
    stub.Control("prop RDXPRT002 Id.ModelName QV-ID");
    stub.Control("port RDXPRT003 LPT -");
    stub.Control("prop RDXPRT003 PortName -");
    stub.Control("port 127.50.1.2/RDXPRT009 NET -");
    stub.Control("prop 127.50.1.2/RDXPRT009 PortName 127.50.1.3");
    TQVPH ph(IF_PH);
    // The remote address adds that host's ports to the listing, after the local pipe ports.
    SetPort(ph, 1, 1, kRemote);
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // The result is the port type, still 0 here, and not a sign of failure: the full listing is
    // written all the same.
    EXPECT_EQ(ph.GetPortInfo(fp), 0);   // nRemotePortType before any open
    EXPECT_EQ(qvtest::StreamText(fp),
              "  PortHandler pipe  RDXPRT001    USB    USB001  QV-T90\n"
              "  PortHandler pipe  RDXPRT002    COM    COM3  QV-ID\n"
              "  PortHandler pipe  RDXPRT003    LPT\n"
              "  PortHandler tcp   RDXPRT009  127.50.1.2\n"
              "  NET    127.50.1.3  QV-SIM\n");
    std::fclose(fp);
}

}  // namespace

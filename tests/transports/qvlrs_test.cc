// TQVLRS / TQVLRS2 against the stub relay service: library locations, the
// port name and remote host from settings, the open and close sequences,
// the send retry limit, the on-line property, and the listing.
#include "transports/qvlrs.h"

#include <gtest/gtest.h>

#include "e2e/serial_sim_fixture.h"
#include "platform/clock.h"
#include "transports/ph_lrs_stub_fixture.h"
#include "transports/qvlrs2.h"

namespace {

using qvtest::LibraryTree;
using qvtest::MiddlewareSetting;
using qvtest::ScopedEnv;
using qvtest::Stub;

// This address names no remote host. On a new object the port opens under its plain name; after
// kRemote it changes the port but leaves the earlier host in force.
constexpr uint8_t kLocal[4] = {192, 168, 192, 168};
constexpr uint8_t kRemote[4] = {127, 50, 0, 5};
constexpr uint8_t kRealtimeStatusQuery[] = {0x10, 0x04, 0x01};
constexpr uint32_t kReplyWaitMs = 2000;
// The least time Write must keep retrying a send that always fails before it gives up.
constexpr uint32_t kDefaultSendLimitMs = 2000;

// Members are built in order: the tree must exist before the two settings that point at it. They
// are destroyed in reverse, after the TQVLRS objects local to a test, so the stub is reset and
// unloaded last.
class QvlrsStub : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stub.Loaded());
        // Both library names in both folders link to one stub file, so a single Stub object
        // controls and counts the calls made through either of them.
        for (const char* lib : {"libLRSIF.so", "libPortConfig.so"}) {
            tree.Link(std::string("VANTO/LineRelayService/") + lib, stub.Path());
            tree.Link(std::string("Orvel/") + lib, stub.Path());
        }
    }
    // The interface code comes from the object, so the same helper serves TQVLRS and TQVLRS2. It
    // only stores the setting; it opens nothing.
    void SetPort(TQVLRS& lrs, int32_t port, const uint8_t ip[4]) {
        COMM_SETTING s = MiddlewareSetting(lrs.nInterface, port, 0, ip);
        ASSERT_EQ(lrs.SetCommSetting(&s), 1);
    }

    Stub stub{"relay_service"};
    LibraryTree tree;
    // Dir() returns a temporary string, which is enough because setenv copies the text.
    ScopedEnv programFiles{qvmw::kSettingProgramFilesDir, tree.Dir().c_str()};
    ScopedEnv install{qvmw::kSettingOrvelInstallLocation, tree.Dir().c_str()};
};

TEST_F(QvlrsStub, LibrariesComeFromTheirFoldersAndNeedTheInitializer) {
    {
        TQVLRS lrs(IF_LRS);
        EXPECT_TRUE(lrs.IsLoaded());
        TQVLRS2 lrs2(IF_LRS2);
        EXPECT_TRUE(lrs2.IsLoaded());
        EXPECT_EQ(lrs2.nInterface, IF_LRS2);
    }
    // A library without LRS_Initialize is not the service's.
    LibraryTree other;
    // The port handler's stub stands under the relay library's file name, so the file is found but
    // lacks the required entry. This tree has no libPortConfig.so at all.
    other.Link("VANTO/LineRelayService/libLRSIF.so", qvtest::StubLibraryPath("port_handler"));
    // Overrides the fixture's value until the test ends, then puts it back. The other install
    // setting still points at the complete tree, yet TQVLRS must not count as loaded.
    ScopedEnv elsewhere(qvmw::kSettingProgramFilesDir, other.Dir().c_str());
    TQVLRS lrs(IF_LRS);
    EXPECT_FALSE(lrs.IsLoaded());
    EXPECT_EQ(lrs.Open(), 0);
    EXPECT_EQ(lrs.GetPortInfo(nullptr), 1);   // no port-configuration library: nothing listed
}

TEST_F(QvlrsStub, SettingNamesThePortAndTheRemoteService) {
    TQVLRS lrs(IF_LRS);
    EXPECT_EQ(lrs.PortName(), "RDXPRT001");
    // The port number is padded to three digits, so 3 becomes RDXPRT003. A real address also
    // switches to remote mode and gets the service's port number appended to it.
    SetPort(lrs, 3, kRemote);
    EXPECT_EQ(lrs.PortName(), "RDXPRT003");
    EXPECT_EQ(lrs.bRemote, 1);
    EXPECT_EQ(lrs.Host(), "127.50.0.5:2291");
    SetPort(lrs, 4, kLocal);
    EXPECT_EQ(lrs.bRemote, 1);
    EXPECT_EQ(lrs.Host(), "127.50.0.5:2291");
    EXPECT_EQ(lrs.PortName(), "RDXPRT004");
    // Storing settings must not reach the library's open call.
    EXPECT_EQ(stub.Count("LRS_Open"), 0);
}

TEST_F(QvlrsStub, OpenGivesTheClientNameOfItsGeneration) {
    // The stub opens only ports declared this way. A remote port is declared with its host in
    // front, exactly as the transport will ask for it.
    stub.Control("port RDXPRT001 USB -");
    stub.Control("port 127.50.0.5:2291/RDXPRT002 NET -");
    {
        TQVLRS lrs(IF_LRS);
        SetPort(lrs, 1, kLocal);
        ASSERT_EQ(lrs.Open(), 1);
        EXPECT_EQ(stub.Last("LRS_Open"), "RDXPRT001 client=Utility mode=1");
        EXPECT_EQ(stub.Last("LRS_Lock"), "1000");
        EXPECT_EQ(stub.Count("LRS_RegisterCallback"), 1);
        // Both counts are taken before the second Open. An unchanged sum shows that opening an
        // open port returns 1 without calling the library again.
        int calls = stub.Count("LRS_Open") + stub.Count("LRS_Initialize");
        EXPECT_EQ(lrs.Open(), 1);
        EXPECT_EQ(stub.Count("LRS_Open") + stub.Count("LRS_Initialize"), calls);
    }
    EXPECT_EQ(stub.Count("LRS_Terminate"), 1);   // the destructor closed it
    {
        // The later generation passes no client name even for a local port, while TQVLRS passes
        // Utility locally and none for a remote port, as the last case shows.
        TQVLRS2 lrs2(IF_LRS2);
        SetPort(lrs2, 1, kLocal);
        ASSERT_EQ(lrs2.Open(), 1);
        EXPECT_EQ(stub.Last("LRS_Open"), "RDXPRT001 client=(null) mode=1");
    }
    TQVLRS lrs(IF_LRS);
    SetPort(lrs, 2, kRemote);
    ASSERT_EQ(lrs.Open(), 1);
    EXPECT_EQ(stub.Last("LRS_Open"), "127.50.0.5:2291/RDXPRT002 client=(null) mode=1");
}

TEST_F(QvlrsStub, CloseSequenceAndItsFailures) {
    stub.Control("port RDXPRT001 USB -");
    TQVLRS lrs(IF_LRS);
    EXPECT_EQ(lrs.Close(), 0);   // closed: nothing called
    EXPECT_EQ(stub.Count("LRS_Unlock") + stub.Count("LRS_Close") + stub.Count("LRS_Terminate"), 0);
    uint8_t b[4];
    int32_t got = -1;
    EXPECT_EQ(lrs.Read(b, 4, &got), 0);
    SetPort(lrs, 1, kLocal);
    ASSERT_EQ(lrs.Open(), 1);
    // An open port with an empty queue reads successfully with count 0, so callers must look at
    // the count and not only at the result.
    EXPECT_EQ(lrs.Read(b, 4, &got), 1);
    EXPECT_EQ(got, 0);
    // One refused unlock is followed by a second, successful one, hence two LRS_Unlock calls. The
    // steps after it still run once each.
    stub.Control("fault RDXPRT001 unlock-refused 1");
    EXPECT_EQ(lrs.Close(), 1);
    EXPECT_EQ(stub.Count("LRS_UnRegisterCallback"), 1);
    EXPECT_EQ(stub.Count("LRS_Unlock"), 2);
    EXPECT_EQ(stub.Count("LRS_Close"), 1);
    EXPECT_EQ(stub.Count("LRS_Terminate"), 1);
    EXPECT_EQ(lrs.GetIsOpen(), 0);
    EXPECT_EQ(lrs.GetHandle(), 0);

    // When the lock is refused, Open must close the port it has just opened: the LRS_Close count
    // goes from 1 to 2 and no handle is left.
    stub.Control("fault RDXPRT001 lock-refused 1");
    EXPECT_EQ(lrs.Open(), 0);
    EXPECT_EQ(stub.Count("LRS_Close"), 2);
    EXPECT_EQ(lrs.GetHandle(), 0);
    // The fault covered one call only, so the same object can be opened again without new
    // settings.
    ASSERT_EQ(lrs.Open(), 1);
    EXPECT_EQ(lrs.Terminate(), 1);
    EXPECT_EQ(lrs.GetIsOpen(), 0);
    SetPort(lrs, 8, kLocal);   // no such port
    EXPECT_EQ(lrs.Open(), 0);
}

// Unlike the port handler's, a closed relay-service port reads nothing and
// its wait does not look at the queue, which still keeps what was delivered.
TEST_F(QvlrsStub, ReceivedBytesStayQueuedButAClosedPortReadsNothing) {
    stub.Control("port RDXPRT001 USB -");
    TQVLRS lrs(IF_LRS);
    SetPort(lrs, 1, kLocal);
    ASSERT_EQ(lrs.Open(), 1);
    ASSERT_TRUE(stub.Deliver("RDXPRT001", {0x12, 0x34, 0x56}));
    // No polling is needed: the bytes are in the queue by the time Deliver returns.
    EXPECT_EQ(lrs.GetRecvCount(), 3);
    EXPECT_EQ(lrs.WaitRecv(0), 1);
    uint8_t buf[8] = {};
    int32_t got = -1;
    // Takes one byte of three, leaving two to follow through the close and reopen.
    EXPECT_EQ(lrs.Read(buf, 1, &got), 1);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(lrs.Close(), 1);
    EXPECT_EQ(lrs.GetRecvCount(), 2);
    EXPECT_EQ(lrs.WaitRecv(0), 0);
    // The failed read reports 0 bytes and must not consume the two that are still queued.
    EXPECT_EQ(lrs.Read(buf, 8, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(lrs.GetRecvCount(), 2);
    // Open again, the kept bytes are read first.
    ASSERT_EQ(lrs.Open(), 1);
    EXPECT_EQ(lrs.Read(buf, 8, &got), 1);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buf[0], 0x34);
    EXPECT_EQ(buf[1], 0x56);
}

TEST_F(QvlrsStub, FailedSendIsCancelledAndRetriedUntilTheLimit) {
    stub.Control("port RDXPRT001 USB -");
    TQVLRS lrs(IF_LRS);
    SetPort(lrs, 1, kLocal);
    ASSERT_EQ(lrs.Open(), 1);
    int32_t written = -1;
    EXPECT_EQ(lrs.Write(0, "abc", 3, &written), 1);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(stub.Last("LRS_Send"), "10000");

    // Three sends fail and the fourth succeeds, so there are three cancels and the caller sees one
    // ordinary, complete write.
    stub.Control("fault RDXPRT001 send-fail 3");
    EXPECT_EQ(lrs.Write(0, "abc", 3, &written), 1);
    EXPECT_EQ(stub.Count("LRS_CancelOperation"), 3);
    EXPECT_EQ(stub.Last("LRS_CancelOperation"), "3");

    // A partial send is not retried. Write returns 0 but reports the 2 bytes that went out, so the
    // caller can tell where to continue; a blind retry would send them twice.
    stub.Control("fault RDXPRT001 send-partial 1");
    int sends = stub.Count("LRS_Send");
    EXPECT_EQ(lrs.Write(0, "abcd", 4, &written), 0);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(stub.Count("LRS_Send"), sends + 1);

    // Without a number the fault stays on, so only the time limit can end the retries.
    stub.Control("fault RDXPRT001 send-fail");
    // The stub's counts add up over the whole test, so the number is taken again to measure this
    // write alone.
    sends = stub.Count("LRS_Send");
    uint32_t start = qvplatform::TickCount();
    EXPECT_EQ(lrs.Write(0, "abc", 3, &written), 0);
    EXPECT_GE(qvplatform::TickCount() - start, kDefaultSendLimitMs);
    EXPECT_EQ(written, 0);
    EXPECT_GT(stub.Count("LRS_Send") - sends, 10);
    // Every attempt, failed or not, is paired with one resume call.
    EXPECT_EQ(stub.Count("LRS_ResumeSending"), stub.Count("LRS_Send"));
    // Two complete writes and the first half of the partial one. The failed attempts left nothing
    // in the stream.
    EXPECT_EQ(stub.Sent("RDXPRT001"), std::vector<uint8_t>({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}));
}

TEST_F(QvlrsStub, OnLineFromThePropertyAndTheFlowSwitch) {
    stub.Control("port RDXPRT001 USB -");
    TQVLRS lrs(IF_LRS);
    SetPort(lrs, 1, kLocal);
    ASSERT_EQ(lrs.Open(), 1);
    // The property runs opposite to the result: 0 means on line and 1 means off line. Another
    // value, such as 2, gives -1 for unknown.
    const struct {
        const char* value;
        int32_t online;
    } cases[] = {{"0", 1}, {"1", 0}, {"2", -1}};
    for (const auto& c : cases) {
        stub.Control(std::string("prop RDXPRT001 online ") + c.value);
        EXPECT_EQ(lrs.GetIsOnLine(), c.online) << c.value;
    }
    EXPECT_EQ(stub.Last("LRS_GetProperty"), "4");
    // A failed property query is reported as unknown, not as off line.
    stub.Control("fault RDXPRT001 property-fail");
    EXPECT_EQ(lrs.GetIsOnLine(), -1);
    // The last number of the recorded call follows the argument: 1 switches flow control off, 0
    // brings it back.
    EXPECT_EQ(lrs.SetNoFlow(1), 1);
    EXPECT_EQ(stub.Last("LRS_SetProperty"), "3 1 1");
    EXPECT_EQ(lrs.SetNoFlow(0), 1);
    EXPECT_EQ(stub.Last("LRS_SetProperty"), "3 1 0");
    // The service's own result is handed back unchanged, not turned into 1 or 0.
    stub.Control("prop RDXPRT001 reset-result 7");
    EXPECT_EQ(lrs.ResetDevice(), 7);
    EXPECT_EQ(stub.Last("LRS_ResetDevice"), "3");
    lrs.Close();
    EXPECT_EQ(lrs.SetNoFlow(1), 0);   // no port
}

TEST_F(QvlrsStub, PortLeadsToASimulatedPrinter) {
    qvtest::SimPrinter printer;
    ASSERT_TRUE(printer.started);
    stub.Control("port RDXPRT005 COM " + printer.pty.Path());
    TQVLRS2 lrs(IF_LRS2);
    TQVLRS other(IF_LRS);
    SetPort(lrs, 5, kLocal);
    ASSERT_EQ(lrs.Open(), 1);
    int32_t written = 0;
    ASSERT_EQ(lrs.Write(0, kRealtimeStatusQuery, sizeof kRealtimeStatusQuery, &written), 1);
    ASSERT_TRUE(printer.model.WaitReceived(3, kReplyWaitMs));
    uint32_t start = qvplatform::TickCount();
    while (lrs.GetRecvCount() < 1 && qvplatform::TickCount() - start < kReplyWaitMs) qvplatform::SleepMs(5);
    uint8_t b = 0;
    int32_t got = 0;
    ASSERT_EQ(lrs.Read(&b, 1, &got), 1);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(b, printer.model.Profile().realtimeStatus);
    EXPECT_EQ(other.GetRecvCount(), 0);
    EXPECT_EQ(lrs.Close(), 1);
}

TEST_F(QvlrsStub, ListingWalksAllNamesAndHidesWhatItemTwoHides) {
    // The three ports cover the cases of a listing line: full details, details hidden, and a port
    // without the last text.
    stub.Control("port RDXPRT001 USB -");
    stub.Control("prop RDXPRT001 text1 USB001");
    stub.Control("prop RDXPRT001 text4 QV-T90");
    stub.Control("port RDXPRT0000002 COM -");
    stub.Control("prop RDXPRT0000002 hidden 1");
    stub.Control("port R3 NET -");
    stub.Control("prop R3 text1 127.50.0.9");
    TQVLRS lrs(IF_LRS);
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lrs.GetPortInfo(fp), 1);
    // Text still held in the stdio buffer would be missing from the capture.
    std::fflush(stdout);
    std::string console = ::testing::internal::GetCapturedStdout();
    // A hidden port keeps its line with the name but loses the details. In the stream, which has
    // no names, only an empty line remains of it.
    EXPECT_EQ(console,
              "  LRS Port          RDXPRT001    USB    USB001  QV-T90\n"
              "  LRS Port          RDXPRT0000002\n"
              "  LRS Port          R3    NET    127.50.0.9\n");
    // The stream gets the details only.
    EXPECT_EQ(qvtest::StreamText(fp), "    USB    USB001  QV-T90\n\n    NET    127.50.0.9\n");
    std::fclose(fp);
    EXPECT_EQ(stub.Last("LRS_EnumPortName"), "");

    stub.Control("port 127.50.0.5:2291/RDXPRT004 LPT -");
    stub.Control("prop 127.50.0.5:2291/RDXPRT004 text1 LPT1");
    stub.Control("prop 127.50.0.5:2291/RDXPRT004 text4 QV-P");
    // With a remote host set, the same object lists that service's ports instead. The enumeration
    // gets the host, while the printed name leaves it out and the label changes.
    SetPort(lrs, 4, kRemote);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lrs.GetPortInfo(nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  LRS TCP Port      RDXPRT004    LPT    LPT1  QV-P\n");
    EXPECT_EQ(stub.Last("LRS_EnumPortName"), "127.50.0.5:2291");

    stub.Control("fault * enum-fail");
    ::testing::internal::CaptureStdout();
    // A failed enumeration prints nothing and still counts as success, like the case without a
    // port-configuration library.
    EXPECT_EQ(lrs.GetPortInfo(nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace

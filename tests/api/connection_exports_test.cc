// The connection and callback exports over a recording test transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "api/globals.h"
#include "comm/classic_ports.h"
#include "comm/qvcomm.h"
#include "comm/recording_transport.h"
#include "platform/clock.h"
#include "qvlnkapi.h"
#include "support/callback_registry.h"
#include "support/debug.h"

namespace {

// The braces zero everything first, so IP[1] and IP[2] stay 0 and the address reads 127.0.0.1.
// Time-outs are 0 as well unless a test sets them.
COMM_SETTING Setting(int32_t kind) {
    COMM_SETTING s{};
    s.IF = kind;
    s.Synchro = 1;
    s.BaudRate = 4;
    s.ByteSize = 8;
    s.IP[0] = 127;
    s.IP[3] = 1;
    return s;
}

// The exports work on process-wide state (g_QVComm, g_Debug, g_nPortRef), so each test starts and
// ends with a close. What reached the transports is read back from the recording transport's log.
class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        // Start from a freshly loaded library: no connection, no debug log.
        QVLNK_Close();
        // QVLNK_Close leaves the debug log alive, so it is deleted by hand. The null matters too:
        // an open makes a new log only when there is none.
        delete g_Debug;
        g_Debug = nullptr;
        ASSERT_EQ(g_nPortRef, 0);
        // Cleared last, so calls made by the close above do not count towards the test.
        TRecordingTransport::Log().clear();
    }
    void TearDown() override {
        // A test may already have closed; the extra close then just answers 0, and the reference
        // count has to be 0 either way.
        QVLNK_Close();
        EXPECT_EQ(g_nPortRef, 0);
    }
    // Milliseconds a fixed pause of ms lasts here, less a little slack.
    static uint64_t AtLeast(uint32_t ms) { return static_cast<uint64_t>(ms * qvplatform::WaitScale() * 0.9); }
    // As a member it is in place before SetUp runs and until after TearDown, so it covers their
    // closes too.
    RecordingFactoryScope factory;
};

TEST_F(Exports, EverythingAnswersZeroBeforeOpen) {
    int32_t written = 1234;
    uint8_t b = 0x10;
    EXPECT_EQ(QVLNK_Write(&b, 1, &written), 0);
    // Without a manager the count is left alone. After an open of an unknown kind, by contrast, it
    // is set to 0.
    EXPECT_EQ(written, 1234);
    EXPECT_EQ(QVLNK_Close(), 0);
    EXPECT_EQ(QVLNK_Terminate(), 0);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
    EXPECT_EQ(QVLNK_GetIsOnLine(), 0);
    EXPECT_EQ(QVLNK_SetNoFlow(0), 0);
    EXPECT_EQ(QVLNK_SetNoFlow(1), 0);
    EXPECT_EQ(g_QVComm, nullptr);
    EXPECT_TRUE(TRecordingTransport::Log().empty());
}

TEST_F(Exports, OpenWithoutInterfaceMakesTheObjectsAndOpensNothing) {
    COMM_SETTING s = Setting(-1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVLNK_Open(&s), 0);
    // Text still buffered in stderr would otherwise be absent from the capture.
    std::fflush(stderr);
    std::string out = testing::internal::GetCapturedStderr();
    // The pattern fixes the order as well: the manager is announced before the debug log. The
    // pointers differ from run to run, so just their hex form is matched.
    EXPECT_TRUE(std::regex_match(out, std::regex("g_QVComm = new [0-9a-f]+\ng_Debug = new [0-9a-f]+\n"))) << out;
    ASSERT_NE(g_QVComm, nullptr);
    ASSERT_NE(g_Debug, nullptr);
    EXPECT_EQ(g_QVComm->pDebug, g_Debug);
    EXPECT_EQ(g_Debug->GetLevel(), 30);
    EXPECT_EQ(g_QVComm->Setting.IF, -1);
    for (const TransportCall& c : TRecordingTransport::Log()) EXPECT_NE(c.op, "Open");
    // Only the manager's construction handed settings out; no per-kind defaults followed.
    EXPECT_EQ(TRecordingTransport::Calls(IF_COM, "SetCommSetting").size(), 1u);
    // -1 says that the current kind has no transport, as opposed to 0 for a transport that is not
    // open. The close still answers 1, because the objects exist.
    EXPECT_EQ(QVLNK_GetIsOpen(), -1);
    EXPECT_EQ(QVLNK_Close(), 1);
    EXPECT_EQ(g_QVComm, nullptr);
}

TEST_F(Exports, OpenOfAnUnknownKind) {
    COMM_SETTING s = Setting(9);
    // -1 tells this apart from the 0 of a null setting or a transport that refuses to open. The
    // later calls answer -1 as well, since the manager now exists but finds no transport for kind
    // 9.
    EXPECT_EQ(QVLNK_Open(&s), -1);
    int32_t written = 5;
    uint8_t b = 1;
    EXPECT_EQ(QVLNK_Write(&b, 1, &written), -1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(QVLNK_GetIsOpen(), -1);
    EXPECT_EQ(QVLNK_GetIsOnLine(), -1);
    EXPECT_EQ(QVLNK_SetNoFlow(1), -1);
    EXPECT_EQ(QVLNK_Close(), 1);
}

TEST_F(Exports, OpenOfAKindWithoutTransport) {
    // Marked as missing before the open, since the open is what creates the manager and its
    // transports.
    TRecordingTransport::Missing().insert(IF_LRS);
    COMM_SETTING s = Setting(IF_LRS);
    EXPECT_EQ(QVLNK_Open(&s), -1);
    EXPECT_EQ(QVLNK_Terminate(), 1);
}

TEST_F(Exports, OpenPassesTheTransportsResultAndAFailedOpenStillNeedsClose) {
    COMM_SETTING none = Setting(-1);
    ASSERT_EQ(QVLNK_Open(&none), 0);   // objects made, so the transport can be scripted
    // Only the second open, with a real kind, meets this scripted failure. The manager survives
    // it, so GetIsOpen answers 0 and the close 1.
    TRecordingTransport::At(IF_USBPRN)->nOpenResult = 0;
    COMM_SETTING s = Setting(IF_USBPRN);
    EXPECT_EQ(QVLNK_Open(&s), 0);
    EXPECT_NE(g_QVComm, nullptr);
    EXPECT_EQ(QVLNK_GetIsOpen(), 0);
    EXPECT_EQ(TRecordingTransport::Calls(IF_USBPRN, "Open").size(), 1u);
    EXPECT_EQ(QVLNK_Close(), 1);
    EXPECT_EQ(g_QVComm, nullptr);
}

TEST_F(Exports, CloseTwiceAndTheDebugLogLivesOn) {
    COMM_SETTING s = Setting(IF_LPT);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    TDebug* first = g_Debug;
    EXPECT_EQ(QVLNK_GetIsOpen(), 1);
    EXPECT_EQ(QVLNK_Close(), 1);
    EXPECT_EQ(TRecordingTransport::Calls(IF_LPT, "Close").size(), 1u);
    EXPECT_EQ(QVLNK_Close(), 0);
    EXPECT_EQ(g_Debug, first);
    // The close destroys the transports along with the manager, whereas the debug log keeps its
    // address.
    EXPECT_EQ(TRecordingTransport::Live(), 0);

    testing::internal::CaptureStderr();
    ASSERT_EQ(QVLNK_Open(&s), 1);
    std::fflush(stderr);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_Debug, first);   // no second debug log
    // The missing g_Debug line shows that the second open took over the existing log.
    EXPECT_TRUE(std::regex_match(out, std::regex("g_QVComm = new [0-9a-f]+\n"))) << out;
    EXPECT_EQ(g_QVComm->pDebug, first);
}

TEST_F(Exports, CallerTimeoutsAreReplacedBeforeTheOpen) {
    COMM_SETTING s = Setting(IF_COM);
    s.ReadTimeoutMultiplier = 11;
    s.ReadTimeoutConstant = 22;
    s.WriteTimeoutMultiplier = 33;
    s.WriteTimeoutConstant = 44;
    s.BaudRate = 2;
    ASSERT_EQ(QVLNK_Open(&s), 1);
    // The last settings the serial transport saw before its Open.
    const COMM_SETTING* last = nullptr;
    for (const TransportCall& c : TRecordingTransport::Log()) {
        // Skipping other kinds first means that only the serial transport's Open can end the walk.
        if (c.kind != IF_COM) continue;
        if (c.op == "Open") break;
        // Points into the log itself, so nothing may be recorded or cleared until the checks below
        // are done.
        if (c.op == "SetCommSetting") last = &c.setting;
    }
    ASSERT_NE(last, nullptr);
    // The caller's 11, 22, 33 and 44 have become 0, 10, 0 and 4000, while the baud rate is passed
    // on as given.
    EXPECT_EQ(last->ReadTimeoutMultiplier, 0u);
    EXPECT_EQ(last->ReadTimeoutConstant, 10u);
    EXPECT_EQ(last->WriteTimeoutMultiplier, 0u);
    EXPECT_EQ(last->WriteTimeoutConstant, 4000u);
    EXPECT_EQ(last->BaudRate, 2);
    for (const TransportCall& c : TRecordingTransport::Calls(IF_NET, "SetCommSetting"))
        EXPECT_NE(c.setting.ReadTimeoutConstant, 22u);
    // The manager's own record ends up with 100, not with the 10 that the serial transport was
    // given.
    EXPECT_EQ(g_QVComm->Setting.ReadTimeoutConstant, 100u);
}

// A second open is a new connection to the target it names: the first
// connection is closed before, whether the kind or only the address differs,
// so nothing goes on to the printer the caller no longer asks for.
TEST_F(Exports, SecondOpenClosesTheFirstConnectionAndOpensTheNewTarget) {
    COMM_SETTING s = Setting(IF_LPT);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    // Kept to show that a second open reuses the manager object and changes only the connection.
    TQVComm* manager = g_QVComm;
    s.IF = IF_NET;
    ASSERT_EQ(QVLNK_Open(&s), 1);
    EXPECT_EQ(g_QVComm, manager);
    EXPECT_EQ(TRecordingTransport::At(IF_LPT)->GetIsOpen(), 0);
    EXPECT_EQ(TRecordingTransport::Calls(IF_LPT, "Close").size(), 1u);

    // The same kind at another address: closed, then opened with the new one.
    TRecordingTransport::Log().clear();
    s.IP[3] = 2;
    ASSERT_EQ(QVLNK_Open(&s), 1);
    const auto& log = TRecordingTransport::Log();
    // The log was emptied just before this open, so the first Close and the first Open found in it
    // both belong to the change of address. Comparing their positions proves the order.
    auto close = std::find_if(log.begin(), log.end(), [](const TransportCall& c) { return c.op == "Close"; });
    auto open = std::find_if(log.begin(), log.end(), [](const TransportCall& c) { return c.op == "Open"; });
    ASSERT_NE(close, log.end());
    ASSERT_NE(open, log.end());
    EXPECT_LT(close - log.begin(), open - log.begin());
    EXPECT_EQ(g_QVComm->Setting.IP[3], 2);
    EXPECT_EQ(QVLNK_GetIsOpen(), 1);
    TRecordingTransport::Log().clear();
    ASSERT_EQ(QVLNK_Close(), 1);
    EXPECT_EQ(TRecordingTransport::Calls(IF_NET, "Close").size(), 1u);
}

TEST_F(Exports, WriteGoesThroughTheManager) {
    COMM_SETTING s = Setting(IF_USB);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    const uint8_t data[4] = {0x1B, 0x40, 0x0A, 0x00};
    int32_t written = 0;
    EXPECT_EQ(QVLNK_Write(data, 4, &written), 1);
    EXPECT_EQ(written, 4);
    EXPECT_EQ(TRecordingTransport::At(IF_USB)->written, std::vector<uint8_t>(data, data + 4));
    // With one byte accepted out of four the result is 0 although written is 1, so callers must
    // look at the count after a failure.
    TRecordingTransport::At(IF_USB)->nAcceptLimit = 1;
    EXPECT_EQ(QVLNK_Write(data, 4, &written), 0);
    EXPECT_EQ(written, 1);
    // Writing zero bytes is answered with 0 too, and the count is reset from the 1 left by the
    // previous write.
    EXPECT_EQ(QVLNK_Write(data, 0, &written), 0);
    EXPECT_EQ(written, 0);
}

TEST_F(Exports, NullPointersGiveTheFailureResult) {
    // A null setting is turned down before any object is made, so no close is due.
    EXPECT_EQ(QVLNK_Open(nullptr), 0);
    EXPECT_EQ(g_QVComm, nullptr);
    COMM_SETTING s = Setting(IF_USB);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    TRecordingTransport::Log().clear();
    const uint8_t b = 1;
    // Either null pointer stops the write before the transport is asked. With null data the count
    // stays at 9 instead of being zeroed.
    EXPECT_EQ(QVLNK_Write(&b, 1, nullptr), 0);
    int32_t written = 9;
    EXPECT_EQ(QVLNK_Write(nullptr, 3, &written), 0);
    EXPECT_EQ(written, 9);
    EXPECT_TRUE(TRecordingTransport::Calls(IF_USB, "Write").empty());
}

TEST_F(Exports, IsOpenAndOnLineAskTheCurrentKind) {
    COMM_SETTING s = Setting(IF_NET);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    TRecordingTransport::At(IF_NET)->nOnLine = 0;
    EXPECT_EQ(QVLNK_GetIsOpen(), 1);
    EXPECT_EQ(QVLNK_GetIsOnLine(), 0);
    TRecordingTransport::At(IF_NET)->nOnLine = -1;
    // The transport's -1 is handed on unchanged. The two recorded calls show that each query
    // reaches the transport and no earlier answer is reused.
    EXPECT_EQ(QVLNK_GetIsOnLine(), -1);
    EXPECT_EQ(TRecordingTransport::Calls(IF_NET, "GetIsOnLine").size(), 2u);
}

TEST_F(Exports, TerminateAsksEveryKindFromEightDown) {
    // This is why 5 is absent from the expected list: a kind without a transport is passed over
    // and the countdown goes on.
    TRecordingTransport::Missing().insert(IF_PH);
    COMM_SETTING s = Setting(IF_COM);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    TRecordingTransport::Log().clear();
    EXPECT_EQ(QVLNK_Terminate(), 1);
    std::vector<int32_t> kinds;
    for (const TransportCall& c : TRecordingTransport::Log()) {
        EXPECT_EQ(c.op, "Terminate");
        kinds.push_back(c.kind);
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{8, 7, 6, 4, 3, 2, 1, 0}));
    EXPECT_EQ(QVLNK_GetIsOpen(), 1);   // the connection stays
}

// One row of the table below: what the transport answers, how many attempts that should cause, the
// export's result and the least time around the attempts.
struct NoFlowCase {
    const char* name;
    int32_t kind;
    int32_t bNoFlow;
    std::vector<int32_t> answers;   // the transport's results, attempt by attempt
    // 0 means that the transport must not be asked at all.
    size_t attempts;
    int32_t result;
    uint32_t pauseBefore;           // fixed pause before the first attempt, ms
    uint32_t pauseBetween;          // between attempts
    uint32_t pauseAfter;            // after the last attempt
};

// Deriving from Exports gives each table row the same closing and clearing as the plain tests.
class NoFlow : public Exports, public ::testing::WithParamInterface<NoFlowCase> {};

TEST_P(NoFlow, AttemptsAndPauses) {
    const NoFlowCase& c = GetParam();
    COMM_SETTING s = Setting(c.kind);
    ASSERT_EQ(QVLNK_Open(&s), 1);
    TRecordingTransport* t = TRecordingTransport::At(c.kind);
    t->noFlowScript.assign(c.answers.begin(), c.answers.end());
    // back() is undefined on an empty list, hence the fallback of 1.
    t->nNoFlowResult = c.answers.empty() ? 1 : c.answers.back();
    TRecordingTransport::Log().clear();

    uint64_t start = qvplatform::SteadyMillis();
    EXPECT_EQ(QVLNK_SetNoFlow(c.bNoFlow), c.result);
    uint64_t end = qvplatform::SteadyMillis();

    auto calls = TRecordingTransport::Calls(c.kind, "SetNoFlow");
    // An ASSERT, because the timing checks below make sense only with the expected number of
    // calls.
    ASSERT_EQ(calls.size(), c.attempts);
    EXPECT_EQ(TRecordingTransport::Log().size(), c.attempts);   // nothing else was asked
    for (const TransportCall& call : calls) EXPECT_EQ(call.arg, c.bNoFlow);
    // front() and back() need at least one call, so rows with no attempts end here.
    if (calls.empty()) return;
    // Only lower bounds are checked, so a slow machine cannot fail the test. A 500 ms pause at a
    // wait scale of 1 has to last at least 450 ms.
    EXPECT_GE(calls.front().atMs - start, AtLeast(c.pauseBefore));
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].atMs - calls[i - 1].atMs, AtLeast(c.pauseBetween));
    EXPECT_GE(end - calls.back().atMs, AtLeast(c.pauseAfter));
}

// Only the two USB kinds are tried again, and only for bNoFlow 0. In the first row a fourth answer
// of 1 stands ready; the expected 0 proves that the export gives up after three attempts. The
// network kind pauses before the request for 0 and after it for 1.
const NoFlowCase kNoFlowCases[] = {
    {"UsbObeyKeepsFailing", IF_USB, 0, {0, 0, 0, 1}, 3, 0, 0, 100, 0},
    {"UsbObeySecondAttemptWorks", IF_USB, 0, {0, 1}, 2, 1, 0, 100, 0},
    {"UsbObeyFirstAttemptWorks", IF_USB, 0, {1}, 1, 1, 0, 0, 0},
    {"UsbPrinterClassObeyKeepsFailing", IF_USBPRN, 0, {0, 0, 0}, 3, 0, 0, 100, 0},
    {"UsbIgnoreFailsOnce", IF_USB, 1, {0}, 1, 0, 0, 0, 0},
    {"SerialObeyFailsOnce", IF_COM, 0, {0}, 1, 0, 0, 0, 0},
    {"NetObeyWaitsFirst", IF_NET, 0, {0}, 1, 0, 500, 0, 0},
    {"NetIgnoreWaitsAfter", IF_NET, 1, {1}, 1, 1, 0, 0, 500},
    {"OtherValueAsksNobody", IF_USB, 2, {1}, 0, 0, 0, 0, 0},
    {"NegativeValueAsksNobody", IF_NET, -1, {1}, 0, 0, 0, 0, 0},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(PerKind, NoFlow, ::testing::ValuesIn(kNoFlowCases),
                         [](const ::testing::TestParamInfo<NoFlowCase>& i) { return std::string(i.param.name); });

// The callbacks carry no user pointer, so what they receive has to be collected in globals, which
// the test empties first.
std::vector<int32_t> g_progress;
void QVLNK_CALLBACK OnProgress(int32_t n) { g_progress.push_back(n); }
std::vector<std::string> g_messages;
void QVLNK_CALLBACK OnMessage(const char* s) { g_messages.push_back(s); }

TEST(CallbackExports, RegisterAndCancel) {
    g_progress.clear();
    g_messages.clear();
    EXPECT_EQ(RegisteredCallbackProgress(&OnProgress), 1);
    // The null call answers -1 but still takes effect: the plain progress report that follows
    // reaches nobody.
    EXPECT_EQ(RegisteredCallbackProgress(nullptr), -1);   // null clears as well
    EXPECT_EQ(GetProgressCallback(), nullptr);
    ReportPlainProgress(5);
    EXPECT_TRUE(g_progress.empty());

    EXPECT_EQ(RegisteredCallbackProgress(&OnProgress), 1);
    ReportProgress(0, 0, 4, 0);
    CancelledCallbackProgress();
    // The same report as before the cancel; the single 1000 in the list shows that this one was
    // not delivered.
    ReportProgress(0, 0, 4, 0);
    EXPECT_EQ(g_progress, (std::vector<int32_t>{1000}));

    EXPECT_EQ(RegisteredCallbackMessage(&OnMessage), 1);
    TDebug d;
    // The callback gets the finished text, with the argument filled in and the line break kept.
    d.Print(10, "seen %s\n", "once");
    CancelledCallbackMessage();
    d.Print(10, "not seen\n");
    EXPECT_EQ(RegisteredCallbackMessage(nullptr), -1);
    EXPECT_EQ(GetMessageCallback(), nullptr);
    EXPECT_EQ(g_messages, (std::vector<std::string>{"seen once\n"}));
}

}  // namespace

/*
 * Drives the end-of-run reporting and checks what leaves it on each channel: the deployment
 * message on a Unix socket, the text in the message sink, the history line and the progress
 * callback. The message is first decoded field by field from its bytes, then sent for real to a
 * listener thread and decoded by the same helpers. Progress values collect in one static list that
 * the callback fills, so a test must clear it and register the callback before it reports. The
 * socket path travels through an environment variable, which has to be set before the report runs.
 */
#include "flashwriter/report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm/qvcomm.h"
#include "comm/recording_transport.h"
#include "flashwriter/result_codes.h"
#include "platform/locale.h"
#include "support/callback_registry.h"
#include "support/debug.h"
#include "support/message_capture.h"

namespace {

// The callback receives only the value and no user pointer, so the values need a place that a
// plain function can reach. A function-local static is built on first use.
std::vector<int32_t>& Progress() {
    static std::vector<int32_t> values;
    return values;
}
void QVLNK_CALLBACK OnProgress(int32_t v) { Progress().push_back(v); }

// Clears the list before registering, so values left by an earlier test cannot mix in; unregisters
// at scope end.
struct ProgressCapture {
    ProgressCapture() {
        Progress().clear();
        SetProgressCallback(&OnProgress);
    }
    ~ProgressCapture() { SetProgressCallback(nullptr); }
};

// Little-endian read; needs at + 3 inside the message. The top byte is widened to unsigned first,
// since shifting a promoted int by 24 could reach the sign bit.
uint32_t Le32(const DEPLOYMENT_MESSAGE& m, size_t at) {
    return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (static_cast<uint32_t>(m[at + 3]) << 24);
}

// The text follows three 32-bit fields, hence the start at byte 12. It ends at the first zero
// unit, or at the end of the buffer if there is none.
std::u16string TextOf(const DEPLOYMENT_MESSAGE& m) {
    std::u16string s;
    for (size_t at = 12; at + 1 < m.size(); at += 2) {
        char16_t c = static_cast<char16_t>(m[at] | (m[at + 1] << 8));
        if (!c) break;
        s += c;
    }
    return s;
}

// Codes without a status of their own are reported as code + 1000, so 600 gives 1600 and 199 gives
// 1199, although its neighbour 200 maps to 4.
TEST(DeploymentReport, StatusFromExitCode) {
    const struct {
        int32_t code, status;
    } cases[] = {{0, 0},     {205, 1},    {101, 2},    {103, 2},    {400, 2},  {416, 2},  {100, 3},
                 {204, 4},   {200, 4},    {309, 4},    {600, 1600}, {1002, 2002}, {199, 1199}, {310, 1310},
                 {1, 1001},  {502, 1502}};
    for (const auto& c : cases) EXPECT_EQ(DeploymentStatus(c.code), c.status) << c.code;
}

TEST(DeploymentReport, MessageLayoutAndPrompts) {
    DEPLOYMENT_MESSAGE m = BuildDeploymentMessage(416, 0, 0, qvplatform::kLangEnglishUS);
    // 12 header bytes plus room for 1024 UTF-16 units: 12 + 2 * 1024 = 2060.
    EXPECT_EQ(m.size(), 2060u);
    EXPECT_EQ(Le32(m, 0), 2u);
    EXPECT_EQ(Le32(m, 4), 0u);
    EXPECT_EQ(Le32(m, 8), 2u);
    EXPECT_TRUE(TextOf(m).empty());

    DEPLOYMENT_MESSAGE en = BuildDeploymentMessage(5, 0, 1, qvplatform::kLangEnglishUS);
    EXPECT_EQ(Le32(en, 8), 0u);   // the prompt always goes with status 0
    EXPECT_EQ(TextOf(en), u"Please power off the printer after print current setting or you push No button.");
    // NUL-terminated, zeros after it.
    size_t end = 12 + 2 * TextOf(en).size();
    // The scan begins at the terminator itself, so it proves both the NUL and the zero padding.
    for (size_t i = end; i < en.size(); ++i) ASSERT_EQ(en[i], 0) << i;

    DEPLOYMENT_MESSAGE ja = BuildDeploymentMessage(5, 0, 1, qvplatform::kLangJapanese);
    std::u16string text = TextOf(ja);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), u'設');
    EXPECT_EQ(text.back(), u'。');
    EXPECT_EQ(ja[12], 0x2D);   // U+8A2D little-endian
    EXPECT_EQ(ja[13], 0x8A);
}

// A listener on a Unix socket in a temporary folder that takes one message
// per connection.
class Listener {
public:
    Listener() {
        // mkdtemp writes the chosen name into this array, so it must be writable and not a string
        // literal.
        char tmpl[] = "/tmp/qvlnk-deploy-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/VantoPrinterDeployment";
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Listening begins before the thread exists: a client that connects before accept runs
        // waits in the backlog and is not refused.
        EXPECT_EQ(listen(fd_, 4), 0);
        // The old value is copied before setenv, which may invalidate the pointer from getenv. The
        // flag keeps "unset" apart from "set to an empty string".
        const char* old = std::getenv("QVLNK_DEPLOYMENT_SOCKET");
        if (old) old_ = old;
        hadOld_ = old != nullptr;
        setenv("QVLNK_DEPLOYMENT_SOCKET", path_.c_str(), 1);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            uint8_t buf[4096];
            ssize_t n;
            while ((n = read(c, buf, sizeof buf)) > 0) received_.insert(received_.end(), buf, buf + n);
            close(c);
        });
    }
    // The shutdown wakes an accept that is still blocked because nobody connected; without it the
    // join would wait forever. The descriptor is closed only once the thread no longer uses it.
    ~Listener() {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
        if (hadOld_) setenv("QVLNK_DEPLOYMENT_SOCKET", old_.c_str(), 1);
        else unsetenv("QVLNK_DEPLOYMENT_SOCKET");
        std::filesystem::remove_all(dir_);
    }
    // Waits for the one connection to end; the bytes it carried.
    std::vector<uint8_t> Take() {
        // The join is also what makes reading the bytes free of a race, as no lock guards them.
        // Call it once per listener; the destructor then finds nothing left to join.
        thread_.join();
        return received_;
    }

private:
    std::string dir_, path_, old_;
    bool hadOld_ = false;
    int fd_ = -1;
    std::thread thread_;
    std::vector<uint8_t> received_;
};

struct ReportFixture : ::testing::Test {
    RecordingFactoryScope transports;
    TQVComm comm;
    TDebug debug;
    MessageCapture messages;
    ReportFixture() {
        comm.pDebug = &debug;
        debug.SetLevel(30);
    }
};

TEST_F(ReportFixture, ExitReportReducesTheCodeAndTellsTheListener) {
    // The exit value is the low half of the code, so 0x30000 ends as 0. The prompt code ends as 5
    // but travels with status 0, and it alone carries text.
    const struct {
        int32_t code, exit, status;
    } cases[] = {{0x30000, 0, 0}, {416, 416, 2}, {RC_GET_INFO_POWER_OFF, 5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        MessageCapture::Clear();
        // A new listener for each case, because its thread accepts a single connection.
        Listener listener;
        EXPECT_EQ(ExitReport(comm, nullptr, RUN_RECORD(), c.code, 65), c.exit);
        std::vector<uint8_t> got = listener.Take();
        ASSERT_EQ(got.size(), kDeploymentMessageSize);
        DEPLOYMENT_MESSAGE m;
        std::copy(got.begin(), got.end(), m.begin());
        EXPECT_EQ(Le32(m, 0), 2u);
        EXPECT_EQ(Le32(m, 8), static_cast<uint32_t>(c.status));
        EXPECT_EQ(TextOf(m).empty(), c.code != RC_GET_INFO_POWER_OFF);
        std::string text = MessageCapture::Text();
        EXPECT_NE(text.find("\n[Exit Messge]\n"), std::string::npos);
        EXPECT_NE(text.find("  Total Time        01:05\n"), std::string::npos);
        EXPECT_NE(text.find("  Exit Code         " + std::to_string(c.exit) + "\n"), std::string::npos);
    }
    // The relay-service sessions are ended on every report.
    EXPECT_FALSE(TRecordingTransport::Calls(IF_LRS, "Terminate").empty());
    EXPECT_FALSE(TRecordingTransport::Calls(IF_LRS2, "Terminate").empty());
}

TEST_F(ReportFixture, ExitReportWithoutListenerStaysSilent) {
    // The folder does not exist, so connecting must fail. The exit value and the printed message
    // have to come out regardless.
    setenv("QVLNK_DEPLOYMENT_SOCKET", "/tmp/qvlnk-no-such-dir/VantoPrinterDeployment", 1);
    EXPECT_EQ(ExitReport(comm, nullptr, RUN_RECORD(), 204, 0), 204);
    unsetenv("QVLNK_DEPLOYMENT_SOCKET");
    EXPECT_NE(MessageCapture::Text().find("There is no required file."), std::string::npos);
}

TEST_F(ReportFixture, HistoryRecord) {
    comm.Setting.IF = IF_NET;
    comm.szPrinterName = "QV-1";
    comm.bNormalPrinterID = 0x20;
    comm.bMemoryPrinterID = 0x21;
    comm.bPrinterTypeID = 2;
    comm.szSerialNumber = "S1";
    comm.szLanguage = "ENG";
    comm.szMainVersion = "2.01 ABC";
    comm.bMainVersionID = 16;
    comm.szBootVersion = "1.00";
    comm.bBootVersionID = 100;
    comm.nNormalPrinterID36 = 0;
    comm.nMemoryPrinterID36 = 7;
    comm.NetInfo.szMacAddress = "00:11:22:33:44:55";
    RUN_RECORD r;
    r.szUsDate = "12/22/2026 14:25:06";
    r.szPortName = "127.0.0.2";
    r.FileNames = {"boot.mot", "main.mot"};
    r.szFileMainVersion = "2.10 ABC";
    r.nFileMainVersionID = 17;
    // The code is printed reduced (0x30000 as 0), but the text is that of the full code, or it
    // would speak of updating instead of upload. 125 seconds become 02:05, IDs are decimal (0x20
    // as 32), each file name is followed by a space, and unset boot fields stay as empty and 0.
    EXPECT_EQ(BuildHistoryRecord(comm, r, 0x30000, 125),
              "12/22/2026 14:25:06,ErrorCode:0,TotalTime:02:05,INFORMATION : Firmware upload was successful.,"
              "PortName:127.0.0.2,Printer:QV-1,NormalID:32,MemoryID:33,TypeID:2,SerialNo:S1,Language:ENG,"
              "Printer Main:2.01 ABC,Printer Main ID:16,Printer Boot:1.00,Printer Boot ID:100,"
              "File:boot.mot main.mot ,File Main:2.10 ABC,File Main ID:17,File Boot:,File Boot ID:0,"
              "NormalID36:0,MemoryID36:7,127.0.0.2,00:11:22:33:44:55,S1,\n");

    FILE* history = std::tmpfile();
    ASSERT_NE(history, nullptr);
    setenv("QVLNK_DEPLOYMENT_SOCKET", "/tmp/qvlnk-no-such-dir/x", 1);
    ExitReport(comm, history, r, 100, 1);
    unsetenv("QVLNK_DEPLOYMENT_SOCKET");
    // Going from writing to reading on one stream needs a reposition in between.
    std::rewind(history);
    char line[1024] = {};
    ASSERT_NE(std::fgets(line, sizeof line, history), nullptr);
    // Only the first line of a message goes into the record.
    EXPECT_NE(std::string(line).find(",ErrorCode:100,TotalTime:00:01,ERROR : Can't open communication port.,PortName:"),
              std::string::npos);
    std::fclose(history);
}

TEST_F(ReportFixture, StepProgress) {
    ProgressCapture progress;
    ReportStep(comm, 10);
    // Step 10 arrives as 50 and step 20 as 100, five per step with these settings.
    EXPECT_EQ(Progress(), std::vector<int32_t>{50});
    EXPECT_EQ(MessageCapture::Calls(), std::vector<std::string>{"%" + std::string(16, ' ')});

    MessageCapture::Clear();
    debug.SetLevel(5);   // step texts only at level 10 and above
    ReportStep(comm, 20);
    comm.fStepProgress = 0;
    debug.SetLevel(30);
    ReportStep(comm, 20);
    EXPECT_TRUE(MessageCapture::Calls().empty());
    // Both later calls print nothing, one for the low level and one for the cleared flag, yet the
    // callback still gets 100 twice.
    EXPECT_EQ(Progress(), (std::vector<int32_t>{50, 100, 100}));
}

TEST_F(ReportFixture, WriteProgress) {
    ProgressCapture progress;
    comm.nStartTime = static_cast<int64_t>(std::time(nullptr));
    comm.nFileCount = 1;
    comm.nFileNo = 1;
    std::string name = "firmware_main.mot";
    ReportWrite(comm, name, static_cast<int32_t>(name.size()), 42, 5);
    // The name is shortened in the caller's string: 17 characters become the first 10 plus two
    // dots and a blank. The 8 characters of main.mot below stay as they are.
    EXPECT_EQ(name, "firmware_m.. ");
    std::string text = MessageCapture::Text();
    EXPECT_NE(text.find("firmware_m..  Downloading...042.5"), std::string::npos);
    EXPECT_NE(text.find("%   TotalTime...00:00" + std::string(17, ' ')), std::string::npos);

    MessageCapture::Clear();
    std::string shortName = "main.mot";
    ReportWrite(comm, shortName, 8, 100, 0);
    EXPECT_EQ(shortName, "main.mot");
    EXPECT_EQ(MessageCapture::Calls().back(), "100.0%" + std::string(52, ' ') + "\n");

    // Without step progress the sink gets nothing of it; the callback all values.
    MessageCapture::Clear();
    comm.fStepProgress = 0;
    debug.SetLevel(10);
    ReportWrite(comm, shortName, 8, 50, 0);
    ReportWrite(comm, shortName, 8, 100, 0);
    EXPECT_TRUE(MessageCapture::Calls().empty());
    // The list was not cleared in between, so entries 0 and 1 belong to the first two writes. A
    // percentage of 50 with tenths 0 is 500 per mille.
    ASSERT_EQ(Progress().size(), 4u);
    EXPECT_EQ(Progress()[2], ProgressValue(1, 1, 1, 500));
    EXPECT_EQ(Progress()[3], ProgressValue(1, 1, 1, 1000));

    ProgressComplete(comm);
    EXPECT_EQ(Progress().back(), 1000);
}

}  // namespace

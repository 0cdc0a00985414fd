// The deployment report over a named pipe: a pipe server of the test's own
// stands in for the deployment tool's listener.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/deployment_channel.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

constexpr const char* kSetting = "QVLNK_DEPLOYMENT_SOCKET";
constexpr DWORD kPipeBufferBytes = 4096;

std::string UniquePipeName() {
    static std::atomic<int> next{0};
    return "\\\\.\\pipe\\qvlnk-test-deploy-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(next++);
}

// A listener that takes `connections` connections one after another and
// keeps what each one sent, up to its end.
class PipeListener {
public:
    PipeListener(const std::string& name, int connections) {
        pipe_ = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   1, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                // A writer that came and went before this call leaves its
                // bytes readable all the same.
                if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED &&
                    ::GetLastError() != ERROR_NO_DATA)
                    break;
                std::string got;
                char buf[8192];
                DWORD n = 0;
                while (::ReadFile(pipe_, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
                messages_.push_back(got);
                ::DisconnectNamedPipe(pipe_);
            }
        });
    }
    ~PipeListener() {
        if (thread_.joinable()) thread_.join();
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    }
    bool Ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // Waits for the listener to have taken all its connections.
    const std::vector<std::string>& Messages() {
        if (thread_.joinable()) thread_.join();
        return messages_;
    }

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
    std::vector<std::string> messages_;
};

class Win32DeploymentChannel : public ::testing::Test {
protected:
    void SetUp() override {
        name = UniquePipeName();
        qvtest::SetEnv(kSetting, name);
    }
    void TearDown() override { qvtest::UnsetEnv(kSetting); }

    // One connection, one message, as the firmware writer sends it.
    static bool Send(const std::string& message) {
        int h = DeploymentChannelOpen();
        if (h < 0) return false;
        int ok = DeploymentChannelWrite(h, message.data(), message.size());
        DeploymentChannelClose(h);
        return ok == 1;
    }

    std::string name;
};

TEST_F(Win32DeploymentChannel, ListenerReceivesExactlyWhatWasWritten) {
    PipeListener listener(name, 1);
    ASSERT_TRUE(listener.Ok());
    const std::string message("RESULT=0\r\nPORT=COM5\r\n\x00\xff tail", 29);
    ASSERT_TRUE(Send(message));
    ASSERT_EQ(listener.Messages().size(), 1u);
    EXPECT_EQ(listener.Messages()[0], message);
}

// Far beyond the pipe's buffer and the writer's 64 KiB pieces.
TEST_F(Win32DeploymentChannel, LongMessageArrivesWhole) {
    PipeListener listener(name, 1);
    ASSERT_TRUE(listener.Ok());
    std::string message(300 * 1024 + 17, '\0');
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
    ASSERT_TRUE(Send(message));
    ASSERT_EQ(listener.Messages().size(), 1u);
    EXPECT_EQ(listener.Messages()[0].size(), message.size());
    EXPECT_TRUE(listener.Messages()[0] == message);
}

TEST_F(Win32DeploymentChannel, OneMessagePerConnection) {
    PipeListener listener(name, 3);
    ASSERT_TRUE(listener.Ok());
    const std::vector<std::string> sent = {"first", std::string(5000, 'b'), "third"};
    for (const std::string& m : sent) {
        // The single pipe instance comes back after the listener disconnects.
        bool ok = false;
        for (int attempt = 0; attempt < 200 && !ok; ++attempt) {
            ok = ::WaitNamedPipeA(name.c_str(), 50) && Send(m);
        }
        ASSERT_TRUE(ok) << m.substr(0, 10);
    }
    EXPECT_EQ(listener.Messages(), sent);
}

TEST_F(Win32DeploymentChannel, NoListenerMeansNoChannel) {
    EXPECT_EQ(DeploymentChannelOpen(), -1);
    // Writes and closes of the failed handle are harmless.
    EXPECT_EQ(DeploymentChannelWrite(-1, "x", 1), 0);
    DeploymentChannelClose(-1);
}

// Whatever else the setting may name, only a pipe gets the report: a file
// there is neither written nor truncated.
TEST_F(Win32DeploymentChannel, OnlyAPipeIsAChannel) {
    std::string dir = qvtest::MakeTempFolder("qvlnk-deploy");
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "\\report.txt";
    std::ofstream(file, std::ios::binary) << "keep";
    qvtest::SetEnv(kSetting, file);
    EXPECT_EQ(DeploymentChannelOpen(), -1);
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    EXPECT_EQ(content, "keep");
    qvtest::SetEnv(kSetting, dir);
    EXPECT_EQ(DeploymentChannelOpen(), -1);
    std::filesystem::remove_all(dir);
}

// The listener went away before the message was written.
TEST_F(Win32DeploymentChannel, WriteToAVanishedListenerFails) {
    HANDLE pipe = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                     kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::thread server([pipe] {
        ::ConnectNamedPipe(pipe, nullptr);
    });
    int h = DeploymentChannelOpen();
    server.join();
    ASSERT_GE(h, 0);
    ::DisconnectNamedPipe(pipe);
    ::CloseHandle(pipe);
    EXPECT_EQ(DeploymentChannelWrite(h, "late", 4), 0);
    DeploymentChannelClose(h);
}

TEST(Win32DeploymentChannelPath, SettingElseTheWellKnownPipe) {
    qvtest::UnsetEnv(kSetting);
    EXPECT_EQ(DeploymentChannelPath(), "\\\\.\\pipe\\VantoPrinterDeployment");
    qvtest::SetEnv(kSetting, "\\\\.\\pipe\\elsewhere");
    EXPECT_EQ(DeploymentChannelPath(), "\\\\.\\pipe\\elsewhere");
    qvtest::UnsetEnv(kSetting);
}

}  // namespace

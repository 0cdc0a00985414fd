// qvprinter-sim as a process beside a test, and a command's reply read
// from its device.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvsimtest {

using Bytes = std::vector<uint8_t>;
inline constexpr int kReplyWaitMs = 5000;

// qvprinter-sim beside this test with `args`; its first line says where it serves.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        const std::filesystem::path exe =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qvprinter-sim";
        if (!std::filesystem::exists(exe)) return;
        int out[2];
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>("qvprinter-sim")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        pollfd pf{out[0], POLLIN, 0};
        while (::poll(&pf, 1, kReplyWaitMs) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') m_where += c;
        ::close(out[0]);
    }
    ~SimProcess() { Terminate(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    const std::string& Where() const { return m_where; }
    pid_t Pid() const { return m_pid; }
    // Ends it with SIGTERM; its wait status (-1 when it was not running).
    int Terminate() {
        if (m_pid <= 0) return -1;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid) status = -1;
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    std::string m_where;
};

// Sends a command on fd and reads its reply: `want` bytes, and with
// toZero on to the 00 that ends it (or until the wait ends).
inline Bytes Ask(int fd, const Bytes& command, size_t want, bool toZero = false) {
    if (!command.empty()) {
        EXPECT_EQ(::write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    }
    Bytes got;
    pollfd pf{fd, POLLIN, 0};
    auto done = [&] { return got.size() >= want && (!toZero || got.back() == 0x00); };
    while (!done() && ::poll(&pf, 1, kReplyWaitMs) > 0) {
        uint8_t b = 0;
        if (::read(fd, &b, 1) != 1) break;
        got.push_back(b);
    }
    return got;
}

}  // namespace qvsimtest

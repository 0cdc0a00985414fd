// qvprinter-sim --fault: the standalone simulator plays a rule of every
// fault family (NV graphics, key codes, customize values, flash, the
// network status protocol) as a test's in-process model does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kReplyWaitMs = 5000;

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
    ~SimProcess() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    const std::string& Where() const { return m_where; }

private:
    pid_t m_pid = -1;
    std::string m_where;
};

// Sends a command on fd and reads its reply: `want` bytes, and with
// toZero on to the 00 that ends it (or until the wait ends).
Bytes Ask(int fd, const Bytes& command, size_t want, bool toZero = false) {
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

TEST(SimFaultCommandLine, EverySerialFamilyPlaysItsRule) {
    SimProcess sim({"--serial", "--fault", "nv-class 0 X; keycode-class 0 B", "--fault",
                    "customize-raw logo_top 7H2|X", "--fault", "flash-status record@0=24"});
    if (sim.Where().empty()) GTEST_SKIP() << "qvprinter-sim not built beside the test";
    ASSERT_EQ(sim.Where().rfind("/dev/pts/", 0), 0u) << sim.Where();
    const int fd = ::open(sim.Where().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const struct {
        const char* family;
        Bytes command;
        Bytes reply;   // how the reply begins; it ends with a 00
    } cases[] = {
        {"keycode", {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43}, {'7', 'r', 'B'}},
        {"customize", {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x30}, {'7', 'H', '2', 0x1F, 'X', 0x00}},
        {"memory mode", {0x1C, 0x7C, 0x4D, 0xA0, 'M', 'O', 'D', 'E', 'I', 'N'}, {'1', 0x81, 0x00}},
        // A record with a good checksum, answered "address" by the rule.
        {"flash", {'S', '3', 0x05, 0x00, 0x00, 0x00, 0x00, 0xFA}, {'1', 0x24, 0x00}},
    };
    // The first reply of a framed NV graphics read (normal mode: before the
    // mode-in), class X in place of C: 'S' '"', the class, the data's
    // length (two bytes) and the data.
    Bytes nv = Ask(fd, {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x46, '0', 0x31, 'G', '1'}, 5);
    ASSERT_EQ(nv.size(), 5u);
    EXPECT_EQ(Bytes(nv.begin(), nv.begin() + 3), (Bytes{'S', '"', 'X'}));
    EXPECT_EQ(Ask(fd, {}, size_t{nv[3]} + 256 * nv[4]).size(), size_t{nv[3]} + 256 * nv[4]);
    for (const auto& c : cases) {
        const Bytes got = Ask(fd, c.command, c.reply.size(), true);
        ASSERT_GE(got.size(), c.reply.size()) << c.family;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(c.reply.size())), c.reply) << c.family;
    }
    ::close(fd);
}

TEST(SimFaultCommandLine, NetworkFamilyPlaysItsRule) {
    const char* address = "127.62.0.1";
    SimProcess sim({"--net", address, "--fault", "net wrong-flag 0020"});
    if (sim.Where().empty()) GTEST_SKIP() << "qvprinter-sim not built beside the test";
    ASSERT_EQ(sim.Where(), std::string(address) + ":9100");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3289);
    ASSERT_EQ(::inet_pton(AF_INET, address, &to.sin_addr), 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The ready query: Q, type 03, command 0020, no data.
    const Bytes ready = {'V', 'A', 'N', 'T', 'O', 'Q', 0x03, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(fd, ready.data(), ready.size(), 0), static_cast<ssize_t>(ready.size()));
    Bytes reply(64);
    pollfd pf{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, kReplyWaitMs), 1);
    reply.resize(static_cast<size_t>(std::max<ssize_t>(::recv(fd, reply.data(), reply.size(), 0), 0)));
    ASSERT_EQ(reply.size(), 15u);
    EXPECT_EQ(reply[5], 'q');
    EXPECT_EQ(reply[7], 0x01);   // the flag the rule puts wrong
    ::close(fd);
}

}  // namespace

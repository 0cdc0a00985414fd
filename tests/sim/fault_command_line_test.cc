// qvprinter-sim --fault: the standalone simulator plays a rule of every
// fault family (NV graphics, key codes, customize values, flash, the
// network status protocol) as a test's in-process model does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>

#include "sim_process.h"

namespace {

using qvsimtest::Ask;
using qvsimtest::Bytes;
using qvsimtest::kReplyWaitMs;
using qvsimtest::SimProcess;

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

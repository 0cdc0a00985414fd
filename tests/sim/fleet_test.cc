// qvprinter-sim --fleet: many network printers in one process, each with
// its own identity, settings and faults, observed and changed through the
// control socket; and the fleet profile's grammar.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "address_range.h"
#include "fleet.h"
#include "api/test_address.h"
#include "fleet_control.h"
#include "fleet_profile.h"
#include "sim_process.h"

namespace {

using qvsimtest::Bytes;
using qvsimtest::kReplyWaitMs;
using qvsimtest::SimProcess;

// Passed by Host to SlotAddress, so an address built through Host belongs to this one range.
constexpr int kFleetRange = 74;
// The profile test singles out printers 10 to 24 and 30, so a fleet smaller than 30 would leave
// its rules without printers.
constexpr int kFleetSize = 50;
// How long a printer scripted silent is listened to before the test calls it silent.
constexpr int kSilenceMs = 300;

// Address number n of the slot that shift selects; callers move to the next shift when the
// addresses of one slot cannot be taken.
std::string Host(int n, int shift = 0) { return qvtest::SlotAddress(kFleetRange, n, shift); }

// A scratch folder for the fleet's profile, socket and dump, removed afterwards.
class Scratch {
public:
    Scratch() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qvsim-fleet-XXXXXX";
        m_dir = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~Scratch() {
        // With an error_code, remove_all reports a failed removal there, so the destructor does
        // not throw a filesystem error.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file; a simulator started or signalled afterwards reads the whole text.
        std::ofstream(Path(name)) << text;
        return Path(name);
    }

private:
    std::string m_dir;
};

// A TCP connection to a printer's port 9100.
class Connection {
public:
    // A refused connection raises no failure here: it shows in Ok(), which the tests assert before
    // they call Ask.
    explicit Connection(const std::string& address) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(9100);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(m_fd);
            // Marks the descriptor as gone, so that Ok() is false and the destructor does not
            // close it a second time.
            m_fd = -1;
        }
    }
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    // The reply to command: `want` bytes, or with toZero up to its 00;
    // waits at most waitMs.
    Bytes Ask(const Bytes& command, size_t want, bool toZero = false, int waitMs = kReplyWaitMs) {
        // An empty command sends nothing and send returns 0, so Ask({}, n) just waits for a reply
        // still owed. MSG_NOSIGNAL turns a closed peer into a failed expectation where SIGPIPE
        // would end the test process.
        EXPECT_EQ(::send(m_fd, command.data(), command.size(), MSG_NOSIGNAL), static_cast<ssize_t>(command.size()));
        Bytes got;
        pollfd pf{m_fd, POLLIN, 0};
        // With toZero both conditions must hold: at least want bytes, and a 00 as the last one
        // received. A want of 1 or more also keeps back() off an empty vector. The wait starts
        // anew at each poll, so a reply in several pieces can take longer than waitMs in total.
        while (!(got.size() >= want && (!toZero || got.back() == 0x00)) && ::poll(&pf, 1, waitMs) > 0) {
            uint8_t buf[256];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // 0 means the printer closed the connection, a negative value an error. Either way the
            // caller gets what arrived so far, which is empty when a printer hangs up without
            // replying.
            if (n <= 0) break;
            // Takes the whole chunk, so the result can be longer than want; comparing it with the
            // exact expected bytes also catches surplus ones.
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int m_fd = -1;
};

// One status-protocol request to a printer's UDP 3289 and its reply.
Bytes StatusRequest(const std::string& address, char kind, uint8_t type, uint16_t command) {
    // A new socket, and so a new local port, for each request: a late reply to an earlier request
    // cannot be taken for this one's.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3289);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // A 14-byte header without data: five fixed letters, kind, type, a zero, the command with its
    // high byte first, then four zeros. Command 0x0020 goes out as 00 20.
    const Bytes req = {'V', 'A', 'N', 'T', 'O', static_cast<uint8_t>(kind), type, 0x00,
                       static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command), 0x00, 0x00, 0x00, 0x00};
    Bytes reply(256);
    pollfd pf{fd, POLLIN, 0};
    // A failed send and a reply that does not come in time both give an empty result; the profile
    // test reads that as the printer being silent.
    if (::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(req.size()) ||
        ::poll(&pf, 1, kReplyWaitMs) != 1) {
        ::close(fd);
        return {};
    }
    // recv returns -1 on error; raising it to 0 before the cast gives an empty reply, where the
    // cast alone would ask resize for an enormous size.
    reply.resize(static_cast<size_t>(std::max<ssize_t>(::recv(fd, reply.data(), reply.size(), 0), 0)));
    ::close(fd);
    return reply;
}

// Answered with a single byte, 0x20 unless a setting changes it. The fault rules name this query
// by its hex digits, 1D4901.
const Bytes kPrinterIdQuery = {0x1D, 0x49, 0x01};
// Answered with a text that begins with '_' and ends with a 00, hence the toZero form of Ask.
const Bytes kSerialQuery = {0x1D, 0x49, 0x44};

// A fleet process of kFleetSize printers from Host(1); skips the test when
// the simulator is not built, moves to another slot when one is taken.
class FleetProcess {
public:
    // Starts the simulator on slot 0 and goes on to slots 1 to 3 only while none has come up. The
    // extra arguments are the same for each try, so an address written into them fits one slot
    // only.
    explicit FleetProcess(std::vector<std::string> extra) {
        for (int shift = 0; shift < 4 && !Ready(); ++shift) {
            std::vector<std::string> args{"--fleet", std::to_string(kFleetSize), "--net", Host(1, shift)};
            args.insert(args.end(), extra.begin(), extra.end());
            m_sim = std::make_unique<SimProcess>(args);
            // Kept in step with m_sim, because Address() must name the slot the running process
            // was given.
            m_shift = shift;
        }
    }
    // An empty Where() counts as a simulator that did not come up. After four failed tries this
    // stays false and the tests skip or fail on it.
    bool Ready() const { return m_sim && !m_sim->Where().empty(); }
    SimProcess& Sim() { return *m_sim; }
    std::string Address(int n) const { return Host(n, m_shift); }

private:
    std::unique_ptr<SimProcess> m_sim;
    int m_shift = 0;
};

// For commands that must succeed: a refusal fails the test with the error text but does not stop
// it. Tests that expect a refusal call SendFleetCommand directly.
std::string Command(const std::string& socket, const std::string& command) {
    std::string answer, error;
    EXPECT_TRUE(qvsim::SendFleetCommand(socket, command, kReplyWaitMs, &answer, &error)) << command << ": " << error;
    return answer;
}

// The number after "\"field\":" in a JSON line (-1 when it has none).
long long Field(const std::string& json, const std::string& field) {
    // The quotes and colon are part of the key, so a field is not found inside a longer name. The
    // number must follow the colon directly; atoll reads it as decimal and stops at the first
    // other character, so "bytes_received":23, gives 23.
    const std::string key = "\"" + field + "\":";
    const size_t at = json.find(key);
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size());
}

// Returns the text up to the next quote, without handling escaped quotes, and "" when the field is
// absent. It suits plain values such as addresses, modes and digests.
std::string TextField(const std::string& json, const std::string& field) {
    const std::string key = "\"" + field + "\":\"";
    const size_t at = json.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

// Asks each printer over both of its channels, the serial number on TCP 9100 and the identity on
// UDP 3289, and compares both with values computed from its number and address.
TEST(SimFleet, EveryPrinterAnswersWithItsOwnIdentity) {
    FleetProcess fleet({});
    if (!fleet.Ready()) GTEST_SKIP() << "qvprinter-sim not built beside the test, or no free slot";
    EXPECT_EQ(fleet.Sim().Where(), fleet.Address(1) + "-" + fleet.Address(kFleetSize) + ":9100");
    std::set<Bytes> serials, macs;
    for (int n = 1; n <= kFleetSize; ++n) {
        const std::string address = fleet.Address(n);
        Connection c(address);
        ASSERT_TRUE(c.Ok()) << address;
        char serial[16];
        // Printer 7 is expected to answer _SIM0000007 and a 00. The underscore belongs to the
        // reply: the profile test sees it before a name that was set without one.
        std::snprintf(serial, sizeof serial, "_SIM%07d", n);
        Bytes want(serial, serial + std::strlen(serial));
        want.push_back(0x00);
        EXPECT_EQ(c.Ask(kSerialQuery, want.size(), true), want) << address;
        const Bytes identity = StatusRequest(address, 'Q', 0x00, 0x0000);
        // A 14-byte header and 64 bytes of payload. This has to be an ASSERT, since the slice
        // below reads up to byte 60 of the reply.
        ASSERT_EQ(identity.size(), 14u + 64u) << address;
        // The MAC at payload bytes 40..45 ends in the address's last three bytes.
        const Bytes mac(identity.begin() + 14 + 40, identity.begin() + 14 + 46);
        in_addr a{};
        ::inet_pton(AF_INET, address.c_str(), &a);
        const uint32_t host = ntohl(a.s_addr);
        EXPECT_EQ(mac, (Bytes{0x00, 0x26, 0xAB, static_cast<uint8_t>(host >> 16), static_cast<uint8_t>(host >> 8),
                              static_cast<uint8_t>(host)}))
            << address;
        serials.insert(want);
        macs.insert(mac);
    }
    // A set drops duplicates, so a size equal to the fleet's shows that no two printers share a
    // serial number; the next line does the same for the MACs.
    EXPECT_EQ(serials.size(), static_cast<size_t>(kFleetSize));
    EXPECT_EQ(macs.size(), static_cast<size_t>(kFleetSize));
}

// A probe to the loopback broadcast address reaches every printer of the
// fleet, and each answers from its own address.
TEST(SimFleet, DiscoveryProbeListsEveryPrinter) {
    // A port from 42000 to 43999 chosen by process id, so that test processes running side by side
    // seldom probe each other's fleets.
    const std::string port = std::to_string(42000 + ::getpid() % 2000);
    FleetProcess fleet({"--broadcast-port", port});
    if (!fleet.Ready()) GTEST_SKIP() << "qvprinter-sim not built beside the test, or no free slot";
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    // Without SO_BROADCAST the system refuses to send to a broadcast address.
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    ::inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    // The same 14-byte header as a status request, with kind 'P'; a reply carries the lower-case
    // 'p' in the same place, byte 5.
    const Bytes probe = {'V', 'A', 'N', 'T', 'O', 'P', 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(probe.size()));
    std::set<std::string> mine;
    for (int n = 1; n <= kFleetSize; ++n) mine.insert(fleet.Address(n));
    std::set<std::string> answered;
    pollfd pf{fd, POLLIN, 0};
    // Ends once each address has answered, or after kReplyWaitMs without a datagram. Collecting
    // into a set means that a second answer from one printer cannot stand in for a missing one.
    while (answered.size() < mine.size() && ::poll(&pf, 1, kReplyWaitMs) == 1) {
        uint8_t buf[256];
        sockaddr_in from{};
        // recvfrom overwrites the length with the size it stored, so it is set again for each
        // datagram.
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // Other tests' printers may share the port: only this fleet's count.
        if (n == 14 + 64 && buf[5] == 'p' && mine.count(text)) answered.insert(text);
    }
    ::close(fd);
    // Comparing the sets and not their sizes makes a failure show which printers are missing.
    EXPECT_EQ(answered, mine);
}

// One profile mixes a line for all printers, two ranges and a single address; the loop then checks
// each printer, so a line that reaches one too many or one too few shows up.
TEST(SimFleet, ProfileLinesReachExactlyTheirPrinters) {
    Scratch dir;
    FleetProcess probe({});   // only to learn the slot's addresses
    if (!probe.Ready()) GTEST_SKIP() << "qvprinter-sim not built beside the test, or no free slot";
    const std::string a10 = probe.Address(10), a19 = probe.Address(19), a20 = probe.Address(20),
                      a24 = probe.Address(24), a30 = probe.Address(30);
    // Gives the addresses back before the second fleet starts; while this process held them, that
    // fleet would have to move to another slot.
    probe.Sim().Terminate();
    // Printer 12 matches the first two lines and gets both a name and an id; printers 20 to 24 and
    // 30 get the name and a fault. {n} becomes the printer's number, so printer 12 is named QV-12.
    const std::string profile = dir.Write("fleet.profile", "# a mix\n"
                                                            "*  --set printer_name=QV-{n}\n" +
                                                                a10 + "-" + a19 + "  --set printer_id=0x21\n" + a20 +
                                                                "-" + a24 + "  --fault silent 1D4901\n" + a30 +
                                                                "  --fault net silent 0020\n");
    FleetProcess fleet({"--fleet-profile", profile});
    ASSERT_TRUE(fleet.Ready());
    // The profile holds addresses of the first fleet's slot. If this fleet came up on another one,
    // the lines would match none of its printers and each later check would mislead.
    ASSERT_EQ(fleet.Address(10), a10) << "the fleet moved to another slot";
    for (int n = 1; n <= kFleetSize; ++n) {
        const std::string address = fleet.Address(n);
        Connection c(address);
        ASSERT_TRUE(c.Ok()) << address;
        const bool silent = n >= 20 && n <= 24;
        // A silent printer uses up the whole wait, so those five get the short one, about 1.5
        // seconds together. The others may take the full reply time.
        const Bytes id = c.Ask(kPrinterIdQuery, 1, false, silent ? kSilenceMs : kReplyWaitMs);
        if (silent) EXPECT_TRUE(id.empty()) << address;
        else EXPECT_EQ(id, Bytes{static_cast<uint8_t>(n >= 10 && n <= 19 ? 0x21 : 0x20)}) << address;
        const std::string name = "_QV-" + std::to_string(n);
        Bytes want(name.begin(), name.end());
        want.push_back(0x00);
        // The rule silences 1D4901 alone, so printers 20 to 24 still give their name on the same
        // connection.
        EXPECT_EQ(c.Ask({0x1D, 0x49, 0x43}, want.size(), true), want) << address;
        // The ready query: silent on printer 30 alone.
        EXPECT_EQ(StatusRequest(address, 'Q', 0x03, 0x0020).empty(), n == 30) << address;
    }
}

// Works on three printers: 7 is written to, 9 gets a condition, and 8 is its untouched neighbour.
// The order matters: the first dump is compared before later queries add to the byte counts.
TEST(SimFleet, ControlSocketCountsBytesShowsFlashAndChangesStatus) {
    Scratch dir;
    const std::string socket = dir.Path("control"), dump = dir.Path("dump.jsonl");
    FleetProcess fleet({"--control", socket, "--fleet-dump", dump});
    if (!fleet.Ready()) GTEST_SKIP() << "qvprinter-sim not built beside the test, or no free slot";
    const std::string target = fleet.Address(7);
    {
        Connection c(target);
        ASSERT_TRUE(c.Ok());
        ASSERT_EQ(c.Ask(kPrinterIdQuery, 1).size(), 1u);
        // Mode-in, then one record of two data bytes at 0x1000.
        EXPECT_EQ(c.Ask({0x1C, 0x7C, 0x4D, 0xA0, 'M', 'O', 'D', 'E', 'I', 'N'}, 3), (Bytes{'1', 0x81, 0x00}));
        // Count 07 covers four address bytes, two data bytes and the checksum. 07+10+AA+BB is
        // 0x17C; its low byte 7C inverted gives the checksum 83.
        EXPECT_EQ(c.Ask({'S', '3', 0x07, 0x00, 0x00, 0x10, 0x00, 0xAA, 0xBB, 0x83}, 3), (Bytes{'1', 0x81, 0x00}));
    }
    // A client that connects and says nothing holds up no one.
    const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The structure was zeroed and one byte is left uncopied, so the path keeps its terminator.
    std::strncpy(un.sun_path, socket.c_str(), sizeof un.sun_path - 1);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    // Without an address the command answers with one line for each printer.
    std::istringstream lines(Command(socket, "dump"));
    int count = 0;
    std::string untouchedDigest;
    for (std::string line; std::getline(lines, line); ++count) {
        const bool written = TextField(line, "address") == target;
        // Printer 7 received the 3-byte id query, the 10-byte mode-in and the 10-byte record, 23
        // in all. Just the record's two data bytes count as flash.
        EXPECT_EQ(Field(line, "bytes_received"), written ? 3 + 10 + 10 : 0) << line;
        EXPECT_EQ(Field(line, "flash_bytes_written"), written ? 2 : 0) << line;
        EXPECT_EQ(Field(line, "flash_held"), written ? 2 : 0) << line;
        EXPECT_EQ(TextField(line, "mode"), written ? "memory" : "normal") << line;
        if (!written) untouchedDigest = TextField(line, "flash_digest");
        else EXPECT_NE(TextField(line, "flash_digest"), "CBF29CE484222325") << line;
    }
    // The checks inside the loop pass trivially on an empty dump, so the number of lines is
    // checked as well.
    EXPECT_EQ(count, kFleetSize);
    // Holds the digest from the last line of an untouched printer, which is the value of a flash
    // with nothing written. The written printer's digest must differ from it.
    EXPECT_EQ(untouchedDigest, "CBF29CE484222325");

    // A condition on one printer (in normal mode, where 10 04 n is answered),
    // seen by 10 04 n and the ready query; its neighbour stays ready.
    const std::string paperEndAt = fleet.Address(9);
    // Printer 7 is still in memory mode, so the condition goes to another printer.
    Command(socket, "status " + paperEndAt + " paper-end");
    for (const auto& [address, paperEnd] : {std::pair{paperEndAt, true}, std::pair{fleet.Address(8), false}}) {
        Connection c(address);
        // Paper end adds the bits 0x60 to the idle answer: 0x12 becomes 0x72.
        EXPECT_EQ(c.Ask({0x10, 0x04, 0x04}, 1), Bytes{static_cast<uint8_t>(paperEnd ? 0x72 : 0x12)}) << address;
        const Bytes ready = StatusRequest(address, 'Q', 0x03, 0x0020);
        // A 14-byte header and one byte of status, which sits at index 14; the length is asserted
        // before that byte is read.
        ASSERT_EQ(ready.size(), 15u) << address;
        EXPECT_EQ(ready[14], paperEnd ? 0x01 : 0x00) << address;
    }
    const std::string flash = dir.Path("flash.s3");
    // The file is opened as soon as the answer is in, so the command must have finished writing it
    // before it answers.
    Command(socket, "flash-dump " + target + " " + flash);
    std::ifstream dumped(flash);
    std::string record;
    std::getline(dumped, record);
    // S3, count 07 and address 00001000: the dump must give back one record of the same shape as
    // the one sent, starting at the address written.
    EXPECT_EQ(record.substr(0, 12), "S30700001000") << record;
    EXPECT_NE(record.find("AABB"), std::string::npos) << record;
    ::close(idle);
    Command(socket, "clear-counters " + target);
    EXPECT_EQ(Field(Command(socket, "dump " + target), "bytes_received"), 0);
    EXPECT_EQ(Field(Command(socket, "dump " + target), "flash_bytes_written"), 0);

    std::string answer, error;
    // A refused command returns false and its error repeats the word or address it could not use,
    // so the user can tell which part was wrong.
    EXPECT_FALSE(qvsim::SendFleetCommand(socket, "status " + target + " on-fire", kReplyWaitMs, &answer, &error));
    EXPECT_NE(error.find("\"on-fire\""), std::string::npos) << error;
    EXPECT_FALSE(qvsim::SendFleetCommand(socket, "dump 10.1.2.3", kReplyWaitMs, &answer, &error));
    EXPECT_NE(error.find("10.1.2.3"), std::string::npos) << error;

    // The dump at exit: a line per printer.
    const int status = fleet.Sim().Terminate();
    // WIFEXITED separates a regular exit with status 0 from a process ended by the signal itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(dump);
    // Counts newlines, so the last line must end with one too.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'), kFleetSize);
}

// In the test's own process, so the sanitizer builds watch the loops: a
// late reply goes out when its timer falls due, a restart after mode-out
// ends the connection, a stalled printer takes no bytes until released.
TEST(SimFleet, LoopsServeLateRepliesRestartsAndStalls) {
    qvsim::FleetOptions options;
    options.threads = 2;
    std::string error;
    // The line for "*" must be in the options before Start, which is handed them below.
    ASSERT_TRUE(options.perPrinter.AddLine("* --set restart_ms=100", "test", &error)) << error;
    qvsim::Fleet fleet;
    bool started = false;
    // Tries up to four slots, as FleetProcess does. Numbers from 200 on keep these four printers
    // apart from the fifty that start at Host(1).
    for (int shift = 0; shift < 4 && !started; ++shift) {
        ASSERT_TRUE(qvsim::AddressRange::Consecutive(Host(200, shift), 4, &options.addresses, &error)) << error;
        started = fleet.Start(options, &error);
    }
    ASSERT_TRUE(started) << error;
    // Counts from 0, unlike the printer numbers elsewhere: at(0) is the first address of the
    // range.
    const auto at = [&](uint32_t n) { return qvsim::AddressRange::Text(options.addresses.First() + n); };
    // Only at(1) gets the 200 ms delay; at(2) has no rule and is there to show that a neighbour
    // still answers.
    ASSERT_TRUE(fleet.Find(options.addresses.First() + 1)->AddFaults("delay 1D4901 200", &error)) << error;
    {
        Connection late(at(1)), prompt(at(2));
        ASSERT_TRUE(late.Ok() && prompt.Ok());
        // Taken before the query is sent, so the measured time cannot come out shorter than the
        // printer's own delay.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(late.Ask(kPrinterIdQuery, 1), Bytes{0x20});
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_EQ(prompt.Ask(kPrinterIdQuery, 1), Bytes{0x20});
    }
    {
        Connection c(at(0));
        ASSERT_TRUE(c.Ok());
        EXPECT_EQ(c.Ask({0x1C, 0x7C, 0x4D, 0xA0, 'M', 'O', 'D', 'E', 'I', 'N'}, 3), (Bytes{'1', 0x81, 0x00}));
        // Mode-out: no reply, and the printer hangs up as it restarts.
        EXPECT_TRUE(c.Ask({0x1C, 0x7C, 0x4D, 0xA1, 'M', 'O', 'D', 'E', 'O', 'U', 'T'}, 1).empty());
    }
    // An empty answer above could also mean a printer that stayed silent; this check shows that
    // the connection really ended.
    EXPECT_EQ(fleet.Find(options.addresses.First())->Net().Connected(), false);
    {
        qvsim::FleetPrinter* p = fleet.Find(options.addresses.First() + 3);
        // Stalled before the client connects: the connection must still succeed while the query is
        // left untaken.
        p->Net().SetStall(true);
        Connection c(at(3));
        ASSERT_TRUE(c.Ok());
        EXPECT_TRUE(c.Ask(kPrinterIdQuery, 1, false, kSilenceMs).empty());
        // Shows that the query did not reach the model, so the silence is not merely a reply held
        // back.
        EXPECT_EQ(p->Model().ReceivedCount(), 0u);
        p->Net().SetStall(false);
        // Sends nothing new. The id byte answers the query from before the release, which shows
        // that the bytes were kept and not dropped.
        EXPECT_EQ(c.Ask({}, 1), Bytes{0x20});
    }
    fleet.Stop();
    // After Stop the fleet holds no printers, so a pointer from Find must not be used past it; p
    // ends with its block above.
    EXPECT_EQ(fleet.Size(), 0u);
}

// The status file is written only after the fleet is up, so the change can come from nothing but
// the SIGHUP.
TEST(SimFleet, SignalsApplyTheStatusFileAndWriteTheDump) {
    Scratch dir;
    const std::string dump = dir.Path("dump.jsonl"), status = dir.Path("status");
    FleetProcess fleet({"--status-file", status, "--fleet-dump", dump});
    if (!fleet.Ready()) GTEST_SKIP() << "qvprinter-sim not built beside the test, or no free slot";
    dir.Write("status", fleet.Address(4) + " --set realtime_status=0x1A\n");
    ASSERT_EQ(::kill(fleet.Sim().Pid(), SIGHUP), 0);
    // The dump on SIGUSR1 shows the change once it is applied.
    std::string line;
    // Signals are handled at a time the test cannot see, so it polls: at most 100 rounds of two 20
    // ms sleeps, about 4 seconds. The empty line gives -1 and lets the first round start.
    for (int tries = 0; tries < 100 && Field(line, "realtime_status") != 0x1A; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(fleet.Sim().Pid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(dump);
        for (std::string l; std::getline(in, l);)
            if (TextField(l, "address") == fleet.Address(4)) line = l;
    }
    EXPECT_EQ(Field(line, "realtime_status"), 0x1A) << line;
    Connection c(fleet.Address(4));
    // Asks the printer itself, so that the change is seen in its answers and not just in the dump.
    EXPECT_EQ(c.Ask({0x10, 0x04, 0x01}, 1), Bytes{0x1A});
}

// Each of these command lines must end the simulator with status 2 before it announces an address.
TEST(SimFleet, RefusesWhatItCannotServe) {
    Scratch dir;
    // 0x1FF does not fit the single byte of a printer id.
    const std::string badKey = dir.Write("bad-key", Host(1) + " --set printer_id=0x1FF\n");
    const std::string badRule = dir.Write("bad-rule", "# ok\n* --fault nv-silent many\n");
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"--fleet", "3", "--net", "10.1.2.3"}},
        {{"--fleet", "3", "--net", "127.255.255.253"}},
        {{"--net", Host(3) + "-" + Host(1)}},
        {{"--fleet", "0", "--net", Host(1)}},
        {{"--fleet", "3", "--net", Host(1), "--fleet-profile", badKey}},
        {{"--fleet", "3", "--net", Host(1), "--fleet-profile", badRule}},
        {{"--fleet", "3", "--net", Host(1), "--fault", "net on-fire"}},
        {{"--fleet", "3", "--net", Host(1), "--serial"}},
        {{"--net", "192.0.2.1"}},   // one printer too answers on loopback only
    };
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        const int status = sim.Terminate();
        EXPECT_TRUE(sim.Where().empty()) << c.args.back() << ": " << sim.Where();
        // Status 2 from a regular exit: a crash or an end by signal does not pass for a refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.args.back() << ": status " << status;
    }
}

// Each line is read into a fresh profile, so no case depends on the one before it. A bad line must
// be refused with an error that names the offending part.
TEST(FleetProfile, ReadsLinesAndNamesTheBadOnes) {
    const struct {
        const char* line;
        const char* error;   // what the error names; nullptr: taken
    } cases[] = {
        {"127.80.0.1-127.80.0.30 --set main_version=3.00 ESC/POS", nullptr},
        {"* --fault net silent 0020; delay 1D4901 300", nullptr},
        {"127.80.0.9 --profile other.profile", nullptr},
        {"   # a comment", nullptr},
        {"192.168.1.5 --set printer_id=0x21", "192.168.1.5"},
        {"127.80.0.9-127.80.0.1 --set printer_id=0x21", "ends before it begins"},
        {"127.80.0.9 --sett printer_id=0x21", "--sett"},
        {"127.80.0.9 --set printer_id=0x21x", "printer_id"},
        {"127.80.0.9 --set nv_fault_silent=2", "nv-silent"},
        {"127.80.0.9 --fault nv-silent", "nv-silent N"},
        {"127.80.0.9 --fault fly 1D4901", "fly"},
        {"127.80.0.9", "no option"},
    };
    for (const auto& c : cases) {
        qvsim::FleetProfile p;
        std::string error;
        const bool ok = p.AddLine(c.line, "f:3", &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.line << ": " << error;
        if (c.error) {
            // "f:3" is the origin handed to AddLine; an error must start with it so that a user
            // finds the line in the file.
            EXPECT_EQ(error.rfind("f:3: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
        }
    }
}

// Settings from all matching lines are applied in the order they were added, so a later line
// overrides an earlier one for the same key and leaves other keys alone.
TEST(FleetProfile, LaterLinesWinAndPlaceholdersExpand) {
    qvsim::FleetProfile p;
    std::string error;
    for (const char* line : {"* --set serial_number=SHOP-{n}-{address}", "127.80.0.2-127.80.0.3 --set printer_id=0x21",
                             "127.80.0.3 --set printer_id=0x22", "127.80.0.3 --fault silent 1D4901"})
        ASSERT_TRUE(p.AddLine(line, "f", &error)) << error;
    const uint32_t first = 0x7F500001;   // 127.80.0.1
    const uint8_t ids[] = {0x20, 0x21, 0x22};
    for (uint32_t i = 0; i < 3; ++i) {
        qvsim::PrinterProfile profile;
        // The third argument is the number put in place of {n}, the second the address for
        // {address}: for i = 1 the serial becomes SHOP-2-127.80.0.2.
        ASSERT_TRUE(p.ApplySettings(&profile, first + i, i + 1, &error)) << error;
        EXPECT_EQ(profile.printerId, ids[i]);
        EXPECT_EQ(profile.serialNumber, "SHOP-" + std::to_string(i + 1) + "-127.80.0." + std::to_string(i + 1));
        EXPECT_EQ(p.FaultsFor(first + i).empty(), i != 2);
    }
}

TEST(FleetProfile, ProfileFilesAreReadBesideTheFleetProfile) {
    Scratch dir;
    dir.Write("old-main.profile", "main_version=2.00 ESC/POS\nversion_id=0x3F\n");
    // The inner profile is given by bare name and must be found in the fleet profile's own folder,
    // whatever directory the test runs in.
    const std::string path = dir.Write("fleet.profile", "127.80.0.2 --profile old-main.profile\n");
    qvsim::FleetProfile p;
    std::string error;
    ASSERT_TRUE(p.Load(path, &error)) << error;
    qvsim::PrinterProfile first, second;
    ASSERT_TRUE(p.ApplySettings(&first, 0x7F500001, 1, &error)) << error;
    ASSERT_TRUE(p.ApplySettings(&second, 0x7F500002, 2, &error)) << error;
    // No line matches the first printer, so it must equal a default-made profile.
    EXPECT_EQ(first.mainVersion, qvsim::PrinterProfile().mainVersion);
    EXPECT_EQ(second.mainVersion, "2.00 ESC/POS");
    EXPECT_EQ(second.versionId, 0x3F);
    // A missing file is named with the line that wanted it, as the file is read.
    const std::string missing = dir.Write("missing.fleet", "# one\n* --profile absent.profile\n");
    qvsim::FleetProfile q;
    // Load itself must fail, so a missing file is reported before settings are applied to a
    // printer.
    EXPECT_FALSE(q.Load(missing, &error));
    // The comment line counts too, so the line that names the profile is number 2.
    EXPECT_NE(error.find(missing + ":2"), std::string::npos) << error;
    EXPECT_NE(error.find("absent.profile"), std::string::npos) << error;
}

TEST(FleetAddresses, ConsecutiveAddressesCrossTheirBlocksAndStayOnLoopback) {
    qvsim::AddressRange r;
    std::string error;
    ASSERT_TRUE(qvsim::AddressRange::Consecutive("127.80.0.250", 10, &r, &error)) << error;
    EXPECT_EQ(r.ToString(), "127.80.0.250-127.80.1.3");
    EXPECT_FALSE(qvsim::AddressRange::Consecutive("127.255.255.250", 6, &r, &error));
    EXPECT_FALSE(qvsim::AddressRange::Parse("127.0.0.0", &r, &error));
    EXPECT_FALSE(qvsim::AddressRange::Parse("128.0.0.1", &r, &error));
    EXPECT_NE(error.find("128.0.0.1"), std::string::npos) << error;
}

}  // namespace

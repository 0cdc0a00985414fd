/*
 * Puts one simulated printer on the network: TCP bytes go to the model and its due output goes
 * back, while UDP requests go to the status responder. Start opens the sockets and hands them
 * either to a thread of its own, which runs Pump, or to a NetLoop shared with other printers, for
 * which Service does one step. The client socket and its pending output belong to the serving
 * side, so DropConnection merely leaves a flag and wakes it. A reset request over UDP starts a
 * restart time in which both protocols turn hosts away.
 */
#include "net_front_end.h"

#include "net_loop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvsim {
namespace {

constexpr size_t kReadChunk = 65536;
constexpr int kIdlePollMs = 100;
constexpr int kDatagramMax = 2048;

// Reads errno, so it has to run before any call that may change it, such as the close after a
// failed bind.
std::string Err(const std::string& what) { return what + ": " + std::strerror(errno); }

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes dotted IPv4 text only. A host name makes it return false, and no lookup takes place.
bool Resolve(const std::string& text, uint16_t port, sockaddr_in* sa) {
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    return ::inet_pton(AF_INET, text.c_str(), &sa->sin_addr) == 1;
}

// Returns a descriptor that the caller must close, or -1 with the reason in error. The socket is
// non-blocking, which ServeUdp needs: it reads until recvfrom fails because nothing is left.
int BoundSocket(int type, const sockaddr_in& sa, bool reuse, std::string* error) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = Err("socket");
        return -1;
    }
    int one = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
        *error = Err(std::string("bind ") + text + ":" + std::to_string(ntohs(sa.sin_port)));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

namespace {

struct NetFaultName {
    const char* name;
    NetFault fault;
};
constexpr NetFaultName kNetFaults[] = {
    {"silent", NetFault::Silent},        {"split", NetFault::Split},          {"two-in-one", NetFault::TwoInOne},
    {"wrong-flag", NetFault::WrongFlag}, {"wrong-type", NetFault::WrongType}, {"bad-flow-echo", NetFault::BadFlowEcho},
    {"none", NetFault::None},
};
constexpr const char* kNetFaultUsage =
    "net FAULT [COMMAND] (status protocol: silent, split, two-in-one, wrong-flag, wrong-type, bad-flow-echo or none, "
    "for the request with COMMAND, four hex digits, or * for every request)";

}  // namespace

// The registered rule refers to this object, so the destructor takes it out again. A rule may be
// added before Start, as it just sets the fault in the status responder.
NetFrontEnd::NetFrontEnd(PrinterModel& model, NetStatusResponder& status) : m_model(model), m_status(status) {
    m_model.RegisterFault("net", kNetFaultUsage, [this](PrinterModel&, const std::vector<std::string>& a,
                                                         std::string* error) {
        if (a.empty() || a.size() > 2) return FaultWords(a, 1, "net FAULT [COMMAND]", error);
        const NetFaultName* found = nullptr;
        for (const NetFaultName& f : kNetFaults)
            if (a[0] == f.name) found = &f;
        if (!found) {
            if (error) *error = "no such network fault: \"" + a[0] + "\"";
            return false;
        }
        // -1 stands for every request, and is what both a missing COMMAND and "*" give.
        int32_t command = -1;
        if (a.size() == 2 && a[1] != "*") {
            // Checked by hand because stoul would throw on text that is no number and would accept
            // "0x1f" or a sign. Four digits reach FFFF at most, so a code can never collide with
            // -1.
            if (a[1].size() != 4 || a[1].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                if (error) *error = "not a command code (four hex digits or *): \"" + a[1] + "\"";
                return false;
            }
            command = static_cast<int32_t>(std::stoul(a[1], nullptr, 16));
        }
        m_status.SetFault(found->fault, command);
        return true;
    });
}

NetFrontEnd::~NetFrontEnd() {
    // The serving thread or loop is gone before the rule and the members are.
    Stop();
    m_model.UnregisterFault("net");
}

bool NetFrontEnd::Start(const NetFrontEndOptions& options, std::string* error, NetLoop* loop) {
    if (m_thread.joinable() || m_loop) return true;
    std::string err;
    // The message is complete before Stop runs, so the closing calls cannot change its errno text.
    // Stop closes whatever was opened up to the failure.
    auto fail = [&](const std::string& msg) {
        if (error) *error = msg;
        Stop();
        return false;
    };
    m_options = options;
    sockaddr_in sa{};
    if (!Resolve(options.address, options.tcpPort, &sa)) return fail("not an IPv4 address: " + options.address);
    // TCP: reuse so a restarted simulator binds at once past TIME_WAIT.
    m_listen = BoundSocket(SOCK_STREAM, sa, true, &err);
    if (m_listen < 0) return fail(err);
    if (::listen(m_listen, 4) != 0) return fail(Err("listen"));
    Resolve(options.address, options.udpPort, &sa);
    // The unicast socket shares its port with the discovery listener only
    // when both use the same one.
    m_udp = BoundSocket(SOCK_DGRAM, sa, options.broadcastPort == options.udpPort, &err);
    if (m_udp < 0) return fail(err);
    if (options.broadcastPort != 0) {
        // Bound to the wildcard address, since a socket bound to one unicast address does not
        // receive datagrams sent to a broadcast address.
        Resolve("0.0.0.0", options.broadcastPort, &sa);
        m_bcast = BoundSocket(SOCK_DGRAM, sa, true, &err);
        if (m_bcast < 0) return fail(err);
    }
    // An earlier Stop leaves the flag set, and a new thread would end at once.
    m_stop = false;
    if (loop) {
        // A loop serves this printer beside others: no thread, no wake pipe.
        std::string why;
        if (!loop->Add(this, &why)) return fail(why);
        // Set only after Add has succeeded, so that a failed Add leaves Stop nothing to remove.
        m_loop = loop;
        return true;
    }
    std::string why;
    if (!m_wake.Start(&why)) return fail(why);
    m_thread = std::thread([this] { Pump(); });
    return true;
}

void NetFrontEnd::Wake() {
    if (NetLoop* loop = m_loop.load()) loop->Post(m_loopId.load());
    else m_wake.Wake();
}

// Ends the serving first and closes the sockets last: a descriptor closed while the thread still
// polled it could be reused for something else. Calling it again, or without a Start, does no
// harm, because the loop pointer, the thread and the descriptors are each tested.
void NetFrontEnd::Stop() {
    m_stop = true;
    if (NetLoop* loop = m_loop.exchange(nullptr)) loop->Remove(this);
    Wake();
    if (m_thread.joinable()) m_thread.join();
    m_wake.Stop();
    CloseClient();
    for (int* fd : {&m_listen, &m_udp, &m_bcast}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// May be called from the model's restart hook, so it closes nothing itself. The serving side does
// that at the start of its next step.
void NetFrontEnd::DropConnection() {
    m_dropRequested = true;
    Wake();
}

bool NetFrontEnd::WaitTcpBytes(uint64_t n, int timeoutMs) {
    const int64_t until = NowMs() + timeoutMs;
    // The count runs on over reconnects, so n is a total since construction and not per
    // connection. It is tested before the time, so a timeout of 0 still succeeds if the bytes are
    // there.
    while (m_tcpBytes.load() < n) {
        if (NowMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void NetFrontEnd::CloseClient() {
    // Not connected before the host can see the close.
    m_connected = false;
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
    // Unsent output goes with the connection, or the next host would receive the tail of an answer
    // meant for the last one.
    m_pending.clear();
    m_clientRegistered = false;   // closing the descriptor took it out of a loop
}

void NetFrontEnd::ServeUdp(int fd, bool broadcast) {
    uint8_t buf[kDatagramMax];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return;
        // A restarting interface answers nothing.
        if (NowMs() < m_restartUntil) continue;
        bool reset = false;
        auto replies = m_status.Handle(buf, static_cast<size_t>(n), broadcast, &reset);
        // Replies always leave from the printer's own address.
        for (const auto& r : replies)
            ::sendto(m_udp, r.data(), r.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), fromLen);
        // The replies have left by now, so the host gets its answer to the reset before the
        // connection closes. From here until m_restartUntil, datagrams are read and dropped.
        if (reset) {
            CloseClient();
            m_restartUntil = NowMs() + m_options.restartMs;
        }
    }
}

void NetFrontEnd::AcceptClient() {
    int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    // The connection is accepted and closed at once. Left in the queue, it would keep the
    // listening socket readable and poll would return without pause.
    if (NowMs() < m_restartUntil) {
        ::close(c);
        return;
    }
    // One connection at a time, as the printer's port takes it.
    CloseClient();
    m_client = c;
    m_connected = true;
    ++m_connections;
}

void NetFrontEnd::ReadClient(uint8_t* buf, size_t size) {
    ssize_t n = ::recv(m_client, buf, size, 0);
    if (n > 0) {
        m_tcpBytes += static_cast<uint64_t>(n);
        // With a sink set the bytes are counted but never reach the model.
        if (!m_sink) m_model.Feed(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        CloseClient();
    }
}

void NetFrontEnd::Flush() {
    if (m_client >= 0) {
        m_model.TakeDueOutput(&m_pending);
        if (!m_pending.empty()) {
            m_lastOutput = std::chrono::steady_clock::now().time_since_epoch().count();
            ssize_t w = ::send(m_client, m_pending.data(), m_pending.size(), MSG_NOSIGNAL);
            // The socket may take a part only: of 1000 bytes with 600 accepted, 400 stay and
            // ClientEvents asks for POLLOUT. MSG_NOSIGNAL above turns a write to a closed
            // connection into an error instead of a SIGPIPE that would end the process.
            if (w > 0) m_pending.erase(m_pending.begin(), m_pending.begin() + w);
        }
    } else {
        // Output that falls due with no host connected is thrown away, so it does not wait for the
        // next one.
        Bytes discard;
        m_model.TakeDueOutput(&discard);
    }
}

short NetFrontEnd::ClientEvents() const {
    // A stalled printer stops reading, so the kernel's buffers fill and the host has to wait.
    // POLLOUT is asked for only with output pending, as an idle socket is nearly always writable
    // and poll would spin.
    return static_cast<short>((m_stall ? 0 : POLLIN) | (m_pending.empty() ? 0 : POLLOUT));
}

// One step of the work that Pump does in its own loop. Socket::None still carries out a requested
// drop and sends due output.
void NetFrontEnd::Service(Socket which, uint32_t events, uint8_t* buf, size_t size) {
    if (m_dropRequested.exchange(false)) CloseClient();
    switch (which) {
        case Socket::Listen: AcceptClient(); break;
        case Socket::Udp: ServeUdp(m_udp, false); break;
        case Socket::Broadcast: ServeUdp(m_bcast, true); break;
        case Socket::Client:
            if (m_client >= 0 && (events & (POLLIN | POLLHUP | POLLERR))) ReadClient(buf, size);
            break;
        case Socket::None: break;
    }
    Flush();
}

void NetFrontEnd::Pump() {
    std::vector<uint8_t> buf(kReadChunk);
    while (!m_stop) {
        if (m_dropRequested.exchange(false)) CloseClient();
        int timeout = kIdlePollMs;
        int64_t due = m_model.MsUntilOutput();
        // Wakes for the next output if that comes sooner: due in 30 ms gives 30, due in 500 gives
        // 100, and a negative value keeps the idle time.
        if (due >= 0 && due < timeout) timeout = static_cast<int>(due);
        pollfd fds[5];
        int nfds = 0;
        fds[nfds++] = {m_wake.Fd(), POLLIN, 0};
        fds[nfds++] = {m_listen, POLLIN, 0};
        fds[nfds++] = {m_udp, POLLIN, 0};
        // Positions are noted afresh each round because both entries are optional: the client is
        // at 4 with a discovery socket and at 3 without.
        const int bcastAt = m_bcast >= 0 ? nfds : -1;
        if (m_bcast >= 0) fds[nfds++] = {m_bcast, POLLIN, 0};
        const int clientAt = m_client >= 0 ? nfds : -1;
        if (m_client >= 0) fds[nfds++] = {m_client, ClientEvents(), 0};
        int r = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
        // After EINTR the round goes on harmlessly, since the revents were set to 0 above.
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) m_wake.Drain();
        if (fds[1].revents & POLLIN) AcceptClient();
        if (fds[2].revents & POLLIN) ServeUdp(m_udp, false);
        if (bcastAt >= 0 && (fds[bcastAt].revents & POLLIN)) ServeUdp(m_bcast, true);
        // The steps before may have closed the client or put a new one in its place, hence the
        // second look at m_client. Reading a new one too early just gives EAGAIN.
        if (clientAt >= 0 && m_client >= 0 && (fds[clientAt].revents & (POLLIN | POLLHUP | POLLERR)))
            ReadClient(buf.data(), buf.size());
        Flush();
    }
}

}  // namespace qvsim

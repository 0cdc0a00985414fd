/*
 * Plays a printer that misbehaves on its print connection while it still answers status datagrams.
 * The constructor opens the ports and a wake pipe, then starts one thread that polls them all
 * until the destructor stops it. What a connected client receives depends on the chosen
 * misbehaviour: nothing, random bytes, a block without an end, single bytes at intervals, or a
 * flood of one control byte. The state of the connection lives inside the loop and starts afresh
 * with each client; the stop flag, the wake pipe and the count of sent bytes are shared with other
 * threads.
 */
#include "hostile/hostile_printer.h"

#include "hostile/printer_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace qvtest {

namespace {

constexpr uint8_t kBlockStart = 0x5F;
constexpr uint8_t kBlockByte = 0x41;
constexpr uint8_t kXon = 0x11;
constexpr size_t kChunk = 4096;

// A steady clock, so a change of the system time cannot stretch or skip the drip interval.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

const char* MisbehaviourName(Misbehaviour m) {
    switch (m) {
        case Misbehaviour::Silent: return "Silent";
        case Misbehaviour::Stream: return "Stream";
        case Misbehaviour::EndlessBlock: return "EndlessBlock";
        case Misbehaviour::Drip: return "Drip";
        case Misbehaviour::XonStream: return "XonStream";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers
    // that check enum switches can point out a new value without a name.
    return "?";
}

HostilePrinter::HostilePrinter(const std::string& address, Misbehaviour m) : m_address(address), m_kind(m) {
    // On failure no thread is started and m_error is left to tell the reason; descriptors already
    // open are closed by the destructor.
    if (!OpenPrinterPorts(address, &m_listen, &m_udp, &m_error) || !OpenWakePipe(m_wake, &m_error)) return;
    m_started = true;
    m_thread = std::thread([this] { Run(); });
}

HostilePrinter::~HostilePrinter() {
    // The order matters: set the flag, wake the poll, join, and only then close. Closing earlier
    // would pull descriptors away from a loop still using them.
    m_stop = true;
    Wake(m_wake[1]);
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_listen, m_udp, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

// One thread serves the status port, the listener and one print connection
// at a time (a new connection replaces the old, as a printer's would).
void HostilePrinter::Run() {
    int client = -1;
    // A fixed seed gives the same byte sequence on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> out(kChunk);
    uint64_t nextDrip = 0;
    bool blockStarted = false;
    while (!m_stop) {
        // Drip is left out because it runs on the poll timeout; waiting for a writable socket
        // would return at once and keep the loop spinning.
        const bool streaming = client >= 0 && m_kind != Misbehaviour::Silent && m_kind != Misbehaviour::Drip;
        pollfd fds[4] = {{m_wake[0], POLLIN, 0}, {m_udp, POLLIN, 0}, {m_listen, POLLIN, 0}, {client, POLLIN, 0}};
        if (streaming) fds[3].events |= POLLOUT;
        int timeout = 200;
        if (client >= 0 && m_kind == Misbehaviour::Drip) {
            const uint64_t now = NowMs();
            // Sleep just until the next byte is due: at 1200 with the byte due at 1500, wait 300
            // ms; when overdue, do not wait.
            timeout = nextDrip > now ? static_cast<int>(nextDrip - now) : 0;
        }
        ::poll(fds, client >= 0 ? 4 : 3, timeout);
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = ::recvfrom(m_udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n > 0) {
                bool reset = false;
                for (const auto& r : m_status.Handle(buf, static_cast<size_t>(n), false, &reset))
                    ::sendto(m_udp, r.data(), r.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        }
        if (fds[2].revents & POLLIN) {
            int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                if (client >= 0) ::close(client);
                client = c;
                // A new client gets a block start of its own, and its first drip byte is due
                // immediately.
                blockStarted = false;
                nextDrip = NowMs();
            }
            // Poll again first, because fds[3] still describes the connection from before the
            // accept.
            continue;
        }
        if (client < 0) continue;
        if (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[kChunk];
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            // Received data is read and dropped. Zero means the peer has closed; EAGAIN only means
            // nothing is waiting, so the connection stays.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(client);
                client = -1;
                continue;
            }
        }
        size_t len = 0;
        switch (m_kind) {
            case Misbehaviour::Silent:
                break;
            case Misbehaviour::Stream:
                if (fds[3].revents & POLLOUT) {
                    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
                    len = out.size();
                }
                break;
            case Misbehaviour::EndlessBlock:
            case Misbehaviour::XonStream:
                if (fds[3].revents & POLLOUT) {
                    const uint8_t fill = m_kind == Misbehaviour::XonStream ? kXon : kBlockByte;
                    std::memset(out.data(), fill, out.size());
                    // Only the first chunk of a connection opens the block; the memset restores
                    // the plain fill in later chunks, and no end is ever sent.
                    if (m_kind == Misbehaviour::EndlessBlock && !blockStarted) out[0] = kBlockStart;
                    blockStarted = true;
                    len = out.size();
                }
                break;
            case Misbehaviour::Drip:
                if (NowMs() >= nextDrip) {
                    out[0] = blockStarted ? kBlockByte : kBlockStart;
                    blockStarted = true;
                    len = 1;
                    // Counted from now rather than from the missed deadline, so a delay is not
                    // made up with a burst.
                    nextDrip = NowMs() + kDripMs;
                }
                break;
        }
        if (len > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that could end the test process. The send may take only part of the buffer, so only
            // n is counted.
            ssize_t n = ::send(client, out.data(), len, MSG_NOSIGNAL);
            if (n > 0) m_sent += static_cast<uint64_t>(n);
        }
    }
    if (client >= 0) ::close(client);
}

}  // namespace qvtest

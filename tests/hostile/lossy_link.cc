/*
 * One thread relays between a host and a printer. The constructor opens the front address's two
 * ports, a second UDP socket facing the printer and a wake pipe, then starts Run, whose poll loop
 * carries at most one pair of TCP connections. What the host sends goes through whole, while each
 * chunk from the printer is kept or dropped by a seeded random draw. When either side of a pair
 * ends, both are closed. The destructor wakes the loop and joins it before the descriptors go.
 */
#include "hostile/lossy_link.h"

#include "hostile/printer_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace qvtest {

namespace {

// Everything of buf to fd, waiting while the socket is full; false when it closed.
bool SendAll(int fd, const uint8_t* buf, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; without it the SIGPIPE
        // would end the whole test process.
        ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL);
        if (w > 0) {
            buf += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

LossyLink::LossyLink(const std::string& front, const std::string& printer, double lossShare, uint32_t seed)
    : m_printer(printer), m_loss(lossShare), m_seed(seed) {
    if (!OpenPrinterPorts(front, &m_listen, &m_udp, &m_error)) return;
    m_udpOut = Bound(SOCK_DGRAM, front, 0, &m_error);
    if (m_udpOut < 0 || !OpenWakePipe(m_wake, &m_error)) return;
    m_started = true;
    // The thread starts last, since Run uses the descriptors opened above without checking them.
    m_thread = std::thread([this] { Run(); });
}

LossyLink::~LossyLink() {
    Wake(m_wake[1]);
    // Joined before the closes below, so Run never polls a descriptor that is already closed.
    // After a failed start there is no thread to join, and the descriptors still at -1 are
    // skipped.
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_listen, m_udp, m_udpOut, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

void LossyLink::Run() {
    std::mt19937 random(m_seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    int host = -1;
    int printer = -1;
    sockaddr_in lastAsker{};
    socklen_t lastAskerLen = 0;
    sockaddr_in printerUdp{};
    Address(m_printer, kStatusPort, &printerUdp);
    auto closePair = [&] {
        if (host >= 0) ::close(host);
        if (printer >= 0) ::close(printer);
        host = printer = -1;
    };
    for (;;) {
        // Rebuilt on each pass because host and printer change. Without a pair only the first four
        // entries are polled, and the last two keep revents at 0.
        pollfd fds[6] = {{m_wake[0], POLLIN, 0}, {m_udp, POLLIN, 0},  {m_udpOut, POLLIN, 0},
                         {m_listen, POLLIN, 0},  {host, POLLIN, 0},   {printer, POLLIN, 0}};
        ::poll(fds, host >= 0 ? 6 : 4, 200);
        if (fds[0].revents) break;
        uint8_t buf[8192];
        // Status datagrams both ways, untouched.
        if (fds[1].revents & POLLIN) {
            lastAskerLen = sizeof lastAsker;
            ssize_t n = ::recvfrom(m_udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&lastAsker), &lastAskerLen);
            if (n > 0)
                ::sendto(m_udpOut, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&printerUdp),
                         sizeof printerUdp);
        }
        if (fds[2].revents & POLLIN) {
            ssize_t n = ::recv(m_udpOut, buf, sizeof buf, 0);
            if (n > 0 && lastAskerLen > 0)
                ::sendto(m_udp, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&lastAsker),
                         lastAskerLen);
        }
        if (fds[3].revents & POLLIN) {
            int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // A new connection replaces the current pair. The continue further down matters too:
            // the revents in hand belong to the old sockets, not to the new ones.
            closePair();
            sockaddr_in sa{};
            Address(m_printer, kPrintPort, &sa);
            int p = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (p < 0 || ::connect(p, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
                if (p >= 0) ::close(p);
                ::close(c);
                continue;
            }
            host = c;
            printer = p;
            continue;
        }
        if (host < 0) continue;
        // A hang-up or error is also read, so that recv returns 0 or less and the pair is closed.
        if (fds[4].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(host, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(printer, buf, static_cast<size_t>(n))) {
                closePair();
                continue;
            }
        }
        if (fds[5].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(printer, buf, sizeof buf, 0);
            if (n <= 0) {
                closePair();   // the printer restarted: so does the host's connection
                continue;
            }
            // Draws lie in [0, 1), so with a share of 0.10 a draw of 0.07 drops the chunk and 0.10
            // passes it.
            if (share(random) < m_loss) {
                ++m_dropped;
                continue;
            }
            ++m_passed;
            if (!SendAll(host, buf, static_cast<size_t>(n))) closePair();
        }
    }
    closePair();
}

}  // namespace qvtest

/*
 * Turns a stream socket into request and reply frames around the handler. Start opens the
 * listening socket and a wake pipe; one thread then accepts clients and gives each a Conn with its
 * own thread, which reads a frame, runs the handler and sends the reply before it reads the next.
 * The accept loop, the handler and the serve loops share m_stop as their signal to end. A
 * connection's thread only marks itself done; Reap joins it and closes its socket.
 */
#include "usb_endpoint_server.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvsim {
namespace {

constexpr int kAcceptPollMs = 200;

// Frame numbers travel low byte first whatever the host's byte order: 0x0103 goes out as 03 01 00
// 00.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool RecvAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the peer closed, so a frame cut short fails just as a socket error does.
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a departed client into an error return; SIGPIPE would by
        // default end the process.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

UsbEndpointServer::UsbEndpointServer(Handler handler) : m_handler(std::move(handler)) {}

UsbEndpointServer::~UsbEndpointServer() { Stop(); }

bool UsbEndpointServer::Start(const std::string& path, std::string* error) {
    if (m_listen >= 0) return true;
    auto fail = [&](const char* what) {
        // The message is built before close, which could change errno.
        if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        if (m_listen >= 0) ::close(m_listen);
        m_listen = -1;
        return false;
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison keeps room for the closing zero byte, which the copy below includes.
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return fail("socket path");
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return fail("socket");
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return fail("bind");
    if (::listen(m_listen, 16) != 0) return fail("listen");
    if (::pipe2(m_wake, O_CLOEXEC) != 0) return fail("pipe");
    m_path = path;
    m_stop = false;
    m_acceptThread = std::thread([this] { Accept(); });
    return true;
}

void UsbEndpointServer::Stop() {
    if (m_listen < 0) return;
    m_stop = true;
    uint8_t b = 1;
    (void)!::write(m_wake[1], &b, 1);
    // Joined before the sweep below, so no connection can be added to m_conns after it.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    // The socket file goes first, so that no new client finds it.
    ::unlink(m_path.c_str());
    ::close(m_listen);
    m_listen = -1;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // shutdown wakes a thread blocked in recv but keeps the descriptor open, so its number
        // can't be reused until Reap has joined that thread.
        for (Conn& c : m_conns) ::shutdown(c.fd, SHUT_RDWR);
    }
    Reap(true);
    for (int& fd : m_wake) {
        ::close(fd);
        fd = -1;
    }
}

void UsbEndpointServer::Reap(bool all) {
    std::list<Conn> finished;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_conns.begin(); it != m_conns.end();) {
            auto next = std::next(it);
            // splice moves the list node itself, so the Conn pointer held by the serving thread
            // stays valid. The joins come after the lock is released.
            if (all || it->done) finished.splice(finished.end(), m_conns, it);
            it = next;
        }
    }
    for (Conn& c : finished) {
        if (c.thread.joinable()) c.thread.join();
        ::close(c.fd);
    }
}

void UsbEndpointServer::Accept() {
    while (!m_stop) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int r = ::poll(fds, 2, kAcceptPollMs);
        // Runs after each poll, so finished connections are collected within about 200 ms even
        // when no client arrives.
        Reap(false);
        if (r < 0 && errno != EINTR) break;
        if (m_stop) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(m_lock);
        m_conns.emplace_back();
        Conn* c = &m_conns.back();
        c->fd = fd;
        c->thread = std::thread([this, c] { Serve(c); });
    }
}

void UsbEndpointServer::Serve(Conn* c) {
    m_connections += 1;
    for (;;) {
        uint8_t head[usbframe::kRequestHeaderSize];
        if (!RecvAll(c->fd, head, sizeof head)) break;
        UsbRequest req;
        req.op = GetU32(&head[0]);
        req.code = GetU32(&head[4]);
        uint32_t len = GetU32(&head[8]);
        req.arg1 = GetU32(&head[12]);
        req.arg2 = GetU32(&head[16]);
        // A length above 1 MiB ends the connection without a reply, before resize would allocate
        // the memory.
        if (len > usbframe::kMaxPayload) break;
        req.payload.resize(len);
        if (len && !RecvAll(c->fd, req.payload.data(), len)) break;
        const int fd = c->fd;
        req.peerGone = [fd] {
            // A zero timeout only asks for the state and takes no bytes. POLLRDHUP also reports a
            // peer that shut down just its sending side.
            pollfd p{fd, POLLRDHUP, 0};
            return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        };
        UsbReply rep = m_handler(req, m_stop);
        // Once stopping, the reply is dropped and the client sees the connection end.
        if (m_stop) break;
        std::vector<uint8_t> out(usbframe::kReplyHeaderSize + rep.data.size());
        PutU32(&out[0], req.op);
        PutU32(&out[4], rep.error);
        // The count is separate from the data length: a write can report 64 bytes moved and carry
        // no data.
        PutU32(&out[8], rep.count);
        PutU32(&out[12], static_cast<uint32_t>(rep.data.size()));
        if (!rep.data.empty()) std::memcpy(&out[usbframe::kReplyHeaderSize], rep.data.data(), rep.data.size());
        if (!SendAll(c->fd, out.data(), out.size())) break;
    }
    m_connections -= 1;
    // Must be the last use of c, since Reap may free it once this is set and the thread has ended.
    c->done = true;
}

}  // namespace qvsim

/*
 * Talks to a device through a Unix stream socket with framed requests and replies, and maps
 * integer handles to shared Endpoint objects. A Call borrows a connection from the idle pool, or
 * opens and introduces a new one, runs one Exchange on it and returns it. A broken exchange marks
 * the whole endpoint gone, while Shutdown and CancelReads end blocked exchanges by shutting their
 * sockets down from another thread. m_lock guards the pool lists and flags but is not held while
 * waiting for the peer, so calls can run in parallel on separate connections.
 */
#include "platform/posix/usb_endpoint_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/last_error.h"

namespace qvplatform::usbep {
namespace {

// Little-endian whatever the host: 0x01020304 is stored as 04 03 02 01. GetU32 is the inverse.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened before the shift; as a promoted int, a high byte of 0x80 or more would
    // shift into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A stream socket may take only part of a frame, so the rest is sent until n reaches 0. On false,
// part of the frame may already be out and the connection cannot be used again.
bool SendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads exactly n bytes; false on end of stream, error or the guard time.
bool RecvAll(int fd, uint8_t* p, size_t n, uint64_t deadline) {
    while (n > 0) {
        uint64_t now = SteadyMillis();
        if (now >= deadline) return false;
        pollfd pfd{fd, POLLIN, 0};
        // Waits in slices of at most a second, which also keeps the value within int: with 2500 ms
        // left, the polls last up to 1000, 1000 and 500 ms.
        int r = ::poll(&pfd, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes means the peer closed, or that this side was shut down by Shutdown,
        // CancelReads or MarkGone.
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The errno that says what a driver's error number says.
int DriverErrno(uint32_t error) {
    switch (error) {
        case kErrorFileNotFound: return ENOENT;
        case kErrorInvalidHandle: return EBADF;
        case 32: return EBUSY;
        case 121: return ETIMEDOUT;
        case 997: return EINPROGRESS;
        case kErrorNotConnected: return ENODEV;
        // Numbers without a closer match become a general input/output error.
        default: return EIO;
    }
}

const char* OpName(uint32_t op) {
    switch (op) {
        case kOpOpen: return "open";
        case kOpWrite: return "write";
        case kOpRead: return "read";
        case kOpControl: return "DeviceIoControl";
        case kOpVendorSet: return "vendor request";
        case kOpVendorGet: return "vendor query";
        default: return "request";
    }
}

// Returns a connected descriptor that the caller owns, or -1 with *error set.
int ConnectTo(const std::string& path, uint32_t* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path exactly as long as sun_path is already refused.
    if (path.size() >= sizeof(addr.sun_path)) {
        SetPlatformError("connect", path, ENAMETOOLONG);
        *error = kErrorFileNotFound;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetPlatformError("socket", path);
        *error = kErrorGenFailure;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        SetPlatformError("connect", path);
        *error = (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) ? kErrorFileNotFound : kErrorGenFailure;
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange on a connection. False when the connection broke.
bool Exchange(int fd, uint32_t op, uint32_t code, const void* payload, uint32_t len, uint32_t arg1, uint32_t arg2,
              Reply* reply) {
    // Nothing has been sent, so the connection is still in step: the answer is true with an error
    // in the reply, and Call puts the connection back into the pool.
    if (len > kMaxPayload) {
        reply->error = kErrorGenFailure;
        return true;
    }
    // The header is five 32-bit words at offsets 0 to 16, with the payload right behind it, so one
    // buffer carries the whole request.
    std::vector<uint8_t> frame(kRequestHeaderSize + len);
    PutU32(&frame[0], op);
    PutU32(&frame[4], code);
    PutU32(&frame[8], len);
    PutU32(&frame[12], arg1);
    PutU32(&frame[16], arg2);
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (len) std::memcpy(&frame[kRequestHeaderSize], payload, len);
    if (!SendAll(fd, frame.data(), frame.size())) return false;
    // One deadline covers both header and data. A driver that needs longer makes the exchange
    // fail, and Call then treats the device as gone.
    uint64_t deadline = SteadyMillis() + kReplyGuardMs;
    uint8_t head[kReplyHeaderSize];
    if (!RecvAll(fd, head, sizeof(head), deadline)) return false;
    // The reply repeats the op; another value means the stream is out of step.
    if (GetU32(&head[0]) != op) return false;
    uint32_t dataLen = GetU32(&head[12]);
    // Checked before the resize below, so a bogus length cannot cause a huge allocation.
    if (dataLen > kMaxPayload) return false;
    // A reply longer than the request allows breaks the frame contract: the
    // caller's buffer is sized by arg1, so such an endpoint is not trusted.
    if ((op == kOpRead || op == kOpControl || op == kOpVendorGet) && dataLen > arg1) return false;
    reply->error = GetU32(&head[4]);
    reply->count = GetU32(&head[8]);
    reply->data.resize(dataLen);
    if (dataLen && !RecvAll(fd, reply->data.data(), dataLen, deadline)) return false;
    return true;
}

// Guards the handle table and the counter; it is released before an endpoint is shut down.
std::mutex g_registryLock;
std::map<intptr_t, std::shared_ptr<Endpoint>> g_registry;
// Handles count up from a value that no file descriptor or -1 can be.
intptr_t g_nextHandle = 0x51560000;

}  // namespace

// The one place where pooled descriptors are closed. Callers hold a shared_ptr, so none of them
// can still be inside a Call at this point.
Endpoint::~Endpoint() {
    for (int fd : m_all) ::close(fd);
}

// Proves that the device answers by making a connection, which then waits in the pool for the
// first Call.
uint32_t Endpoint::Open() {
    uint32_t error = 0;
    int fd = Borrow(&error);
    if (fd < 0) return error ? error : kErrorFileNotFound;
    Return(fd, true);
    return 0;
}

// Hands out a connection for one exchange; the caller must give it back with Return. On -1, *error
// holds the reason.
int Endpoint::Borrow(uint32_t* error) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_shut) {
            *error = kErrorInvalidHandle;
            SetPlatformError("request", m_path, DriverErrno(*error));
            return -1;
        }
        if (m_gone) {
            *error = kErrorNotConnected;
            SetPlatformError("request", m_path, DriverErrno(*error));
            return -1;
        }
        // The most recently returned connection goes out first; new ones are made only when all
        // are in use.
        if (!m_idle.empty()) {
            int fd = m_idle.back();
            m_idle.pop_back();
            return fd;
        }
    }
    // A new connection introduces itself with the open frame; the peer may
    // refuse it (busy, no such sub-device).
    int fd = ConnectTo(m_path, error);
    if (fd < 0) {
        // The socket vanished under an open handle: the device went away.
        bool hadAny;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // m_all is filled only after an accepted open frame, so an entry proves that the
            // device was once there. A first attempt keeps the error from ConnectTo.
            hadAny = !m_all.empty();
        }
        if (hadAny) {
            MarkGone();
            *error = kErrorNotConnected;
        }
        return -1;
    }
    Reply r;
    // A refusal carries the peer's own error number; a broken exchange leaves it 0 and becomes a
    // general failure.
    if (!Exchange(fd, kOpOpen, 0, nullptr, 0, 0, 0, &r) || r.error != 0) {
        *error = r.error ? r.error : kErrorGenFailure;
        SetPlatformError("open", m_path, DriverErrno(*error));
        ::close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> g(m_lock);
    // The lock was free during the handshake, so Shutdown may have run meanwhile. It could not see
    // this descriptor, which is therefore closed here instead of entering m_all.
    if (m_shut) {
        ::close(fd);
        *error = kErrorInvalidHandle;
        SetPlatformError("open", m_path, DriverErrno(*error));
        return -1;
    }
    m_all.push_back(fd);
    return fd;
}

// Only a connection that is still in step may be reused: leftover bytes of an old reply would be
// read as the next one.
void Endpoint::Return(int fd, bool healthy) {
    std::lock_guard<std::mutex> g(m_lock);
    if (healthy && !m_shut && !m_gone) {
        m_idle.push_back(fd);
        return;
    }
    // Kept in m_all (closed by the destructor) so the descriptor number is
    // not reused while another call might still name it.
}

void Endpoint::MarkGone() {
    bool first;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Several calls can fail at once when a device is unplugged; only the first one gives the
        // notice, and none does after a deliberate Shutdown.
        first = !m_gone && !m_shut;
        m_gone = true;
        // Wakes every call blocked on another connection of this endpoint.
        for (int fd : m_all) ::shutdown(fd, SHUT_RDWR);
        m_idle.clear();
    }
    // Runs outside the lock, so a notice that calls Gone() or Shutdown() does not deadlock.
    if (first && m_notice) m_notice();
}

// True means the exchange completed, even when the driver answered with an error in reply->error.
// False means no usable answer: not connected, cancelled, shut down or gone.
bool Endpoint::Call(uint32_t op, uint32_t code, const void* payload, uint32_t len, uint32_t arg1, uint32_t arg2,
                    Reply* reply) {
    *reply = Reply();
    uint32_t error = 0;
    int fd = Borrow(&error);
    if (fd < 0) {
        reply->error = error;
        return false;
    }
    const bool isRead = op == kOpRead;
    if (isRead) {
        bool cancelledBefore = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // A cancel that arrived between two reads applies to this one. Testing the flag and
            // entering m_reading under one lock leaves no gap in which a cancel could be missed.
            cancelledBefore = m_cancelPending;
            m_cancelPending = false;
            if (!cancelledBefore) m_reading.push_back(fd);
        }
        if (cancelledBefore) {
            // Nothing was sent on this connection, so it can go back as healthy.
            Return(fd, true);
            reply->error = kErrorOperationAborted;
            return false;
        }
    }
    bool ok = Exchange(fd, op, code, payload, len, arg1, arg2, reply);
    bool cancelled = false;
    if (isRead) {
        std::lock_guard<std::mutex> g(m_lock);
        // Leaving m_reading and looking for a cancel happen under one lock: after this,
        // CancelReads can no longer shut down a connection that has gone on to another call.
        m_reading.erase(std::find(m_reading.begin(), m_reading.end(), fd));
        auto c = std::find(m_cancelled.begin(), m_cancelled.end(), fd);
        if (c != m_cancelled.end()) {
            m_cancelled.erase(c);
            cancelled = true;
        }
    }
    // Tested before ok, because a cancelled read usually looks like a broken connection and would
    // mark the device gone. An answer that arrived just before the cancel is dropped too.
    if (cancelled) {
        // Ended on purpose: the connection is spent, the device is not gone.
        *reply = Reply();
        reply->error = kErrorOperationAborted;
        Return(fd, false);
        return false;
    }
    if (!ok) {
        bool shut;
        {
            std::lock_guard<std::mutex> g(m_lock);
            shut = m_shut;
        }
        // After Shutdown the break was expected, so the caller gets an invalid handle and no
        // notice is given.
        if (!shut) MarkGone();
        *reply = Reply();
        reply->error = shut ? kErrorInvalidHandle : kErrorNotConnected;
    }
    // A failure the driver answered, or the exchange's own.
    if (reply->error != 0) SetPlatformError(OpName(op), m_path, DriverErrno(reply->error));
    Return(fd, ok);
    return ok;
}

// Ends running calls and refuses later ones. Descriptors are shut down but stay open, since a
// blocked call may still be using them.
void Endpoint::Shutdown() {
    std::lock_guard<std::mutex> g(m_lock);
    m_shut = true;
    for (int fd : m_all) ::shutdown(fd, SHUT_RDWR);
    m_idle.clear();
}

void Endpoint::CancelReads() {
    std::lock_guard<std::mutex> g(m_lock);
    // With no read running, the request is remembered for the next one. It is a flag, not a count:
    // two cancels before a read still abort just that read.
    if (m_reading.empty()) {
        m_cancelPending = true;
        return;
    }
    for (int fd : m_reading) {
        ::shutdown(fd, SHUT_RDWR);
        // Tells the read that its broken connection was meant; other connections and the device
        // state are left alone.
        m_cancelled.push_back(fd);
    }
}

bool Endpoint::Gone() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_gone;
}

intptr_t Register(std::shared_ptr<Endpoint> ep) {
    std::lock_guard<std::mutex> g(g_registryLock);
    // Handles are not reused, so a stale one finds nothing instead of another device.
    intptr_t h = g_nextHandle++;
    g_registry[h] = std::move(ep);
    return h;
}

// The shared_ptr keeps the endpoint alive for the caller, even if Unregister removes the handle
// during a call.
std::shared_ptr<Endpoint> Find(intptr_t h) {
    std::lock_guard<std::mutex> g(g_registryLock);
    auto it = g_registry.find(h);
    return it == g_registry.end() ? nullptr : it->second;
}

void Unregister(intptr_t h) {
    std::shared_ptr<Endpoint> ep;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        auto it = g_registry.find(h);
        // An unknown or already removed handle is ignored.
        if (it == g_registry.end()) return;
        // Taken out of the table first, so no new call can find it, then shut down without the
        // registry lock. Memory and descriptors go when the last running call lets go.
        ep = std::move(it->second);
        g_registry.erase(it);
    }
    ep->Shutdown();
}

// An empty result can mean an empty directory or one that could not be opened; the latter also
// sets the platform error.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        SetPlatformError("opendir", dir);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        // Skips "." and ".." together with hidden entries.
        if (e->d_name[0] == '.') continue;
        out.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

bool IsSocket(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a socket counts as one; a missing path gives
    // false.
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qvplatform::usbep

/*
 * Serves text commands to a fleet over a Unix-domain socket, and holds the client that sends one.
 * Start binds the socket and starts one thread in Serve, which polls a wake pipe, the listener and
 * the clients together and runs their commands one after another. Stop ends that thread through
 * m_stop and the pipe, then closes what Start opened. SendFleetCommand does not use the class; the
 * two sides share the path check, SendAll and the closing line of an answer.
 */
#include "fleet_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qvsim {
namespace {

// Applies to one blocked send call; without it a client that does not read would hold up the
// single serving thread for good.
constexpr time_t kSendLimitSeconds = 10;

std::string Err(const std::string& what) { return what + ": " + std::strerror(errno); }

// A path as long as sun_path is refused too, so the zeroed structure always keeps a terminating
// NUL: with a 108-byte sun_path the longest path is 107 bytes.
bool Address(const std::string& path, sockaddr_un* sa, std::string* error) {
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof sa->sun_path) {
        if (error) *error = "control socket path must be 1 to " + std::to_string(sizeof sa->sun_path - 1) +
                            " bytes: \"" + path + "\"";
        return false;
    }
    std::memcpy(sa->sun_path, path.data(), path.size());
    return true;
}

bool SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // whole process. A send may take only part of the text, so the loop goes on from done.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FleetControl::~FleetControl() { Stop(); }

bool FleetControl::Start(const std::string& path, std::string* error) {
    sockaddr_un sa{};
    if (!Address(path, &sa, error)) return false;
    struct stat st{};
    // lstat does not follow links, so a symbolic link counts as a file in the way even when it
    // points to a socket.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (error) *error = "control socket " + path + ": a file that is not a socket is in the way";
            return false;
        }
        ::unlink(path.c_str());
    }
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_listen, 8) != 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The message is built before Stop, whose close calls could overwrite errno.
        if (error) *error = Err("control socket " + path);
        Stop();
        return false;
    }
    m_path = path;
    // An earlier Stop leaves m_stop true, so it must be cleared before the thread starts or Serve
    // would return at once.
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

// May be called repeatedly or without a Start. The flag and the pipe byte wake a poll that has no
// timeout, and the join comes before the closes so that Serve never polls a descriptor that is
// already closed. The serving thread itself must not call this, since it would join itself.
void FleetControl::Stop() {
    m_stop = true;
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable()) m_thread.join();
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (!m_path.empty()) ::unlink(m_path.c_str());
    m_path.clear();
}

void FleetControl::Serve() {
    // Every client at once, each with its unfinished line: one that connects
    // and says nothing holds up no one else.
    struct Client {
        int fd;
        std::string pending;
    };
    std::vector<Client> clients;
    auto drop = [&](size_t i) {
        ::close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    char buf[4096];
    while (!m_stop) {
        // With kMaxClients connected the listener is polled for no events, so a waiting connection
        // does not make poll return over and over.
        const short accepting = clients.size() < kMaxClients ? POLLIN : 0;
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, accepting, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        // After EINTR the revents are still the zeros they were built with, so the rest of the
        // pass finds nothing to do.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (m_stop || (fds[0].revents & POLLIN)) break;
        // Clients first (their indices match fds from 2 on), newcomers after.
        for (size_t i = clients.size(); i-- > 0;) {
            // The loop runs from the last client down because drop shifts only the entries behind
            // i; those still to be visited keep matching fds[i + 2].
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(clients[i].fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                drop(i);
                continue;
            }
            std::string& pending = clients[i].pending;
            pending.append(buf, static_cast<size_t>(n));
            bool ok = true;
            // One recv may bring several commands or part of one. From "a\nb\nc" the loop answers
            // a and b in order and leaves "c" pending until its newline arrives.
            for (size_t eol; ok && (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                std::string answer, error;
                const bool done = m_fleet.Command(line, &answer, &error);
                ok = SendAll(clients[i].fd, answer + (done ? "ok\n" : "error: " + error + "\n"));
            }
            // Only the unfinished tail is measured here: 65536 bytes may still wait for a newline,
            // 65537 may not.
            if (ok && pending.size() > kMaxLine) {
                SendAll(clients[i].fd, "error: command longer than " + std::to_string(kMaxLine) + " bytes\n");
                ok = false;
            }
            if (!ok) drop(i);
        }
        // One newcomer is accepted per pass; others stay queued, and the next poll reports them at
        // once.
        if ((fds[1].revents & POLLIN) && clients.size() < kMaxClients) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // A client that stops reading its answer is dropped, not waited for.
                timeval limit{kSendLimitSeconds, 0};
                ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                clients.push_back({c, std::string()});
            }
        }
    }
    // Client descriptors belong to this thread alone, so Stop does not close them.
    for (const Client& c : clients) ::close(c.fd);
}

bool SendFleetCommand(const std::string& path, const std::string& command, int timeoutMs, std::string* answer,
                      std::string* error) {
    answer->clear();
    sockaddr_un sa{};
    if (!Address(path, &sa, error)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error) *error = Err("control socket " + path);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // A line break inside the command would reach the server as two commands with two answers, so
    // it becomes a blank.
    std::string line = command;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    bool ok = false, done = false;
    if (!SendAll(fd, line + "\n")) {
        if (error) *error = Err("control socket " + path + ": send");
        ::close(fd);
        return false;
    }
    // One deadline covers the whole answer, so data that trickles in does not extend the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    char buf[65536];
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd pf{fd, POLLIN, 0};
        // The test for left <= 0 must come first, because poll takes a negative timeout as waiting
        // forever.
        if (left <= 0 || ::poll(&pf, 1, static_cast<int>(left)) == 0) {
            if (error) *error = "control socket " + path + ": no answer within " + std::to_string(timeoutMs) + " ms";
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = "control socket " + path + ": closed before the answer ended";
            break;
        }
        got.append(buf, static_cast<size_t>(n));
        // The answer ends with a line "ok" or "error: ..."; data lines are JSON.
        for (size_t start = 0, eol; (eol = got.find('\n', start)) != std::string::npos; start = eol + 1) {
            // The scan restarts at the first byte after each recv, so a line split between two
            // reads is recognised once its newline is there. For "{}\nok\n" the closing line
            // starts at 3 and *answer becomes "{}\n". On a timeout or early close *answer stays
            // empty.
            const std::string l = got.substr(start, eol - start);
            if (l == "ok" || l.rfind("error: ", 0) == 0) {
                *answer = got.substr(0, start);
                ok = l == "ok";
                // Skips the seven characters of "error: ", so "error: bad key" yields "bad key".
                if (!ok && error) *error = l.substr(7);
                done = true;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace qvsim

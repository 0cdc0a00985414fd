// The sockets a stand-in printer listens on: TCP 9100 and UDP 3289 of one
// loopback address, non-blocking, and a pipe that wakes its thread to stop.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace qvtest {

constexpr uint16_t kPrintPort = 9100;
constexpr uint16_t kStatusPort = 3289;

inline bool Address(const std::string& text, uint16_t port, sockaddr_in* sa) {
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    return ::inet_pton(AF_INET, text.c_str(), &sa->sin_addr) == 1;
}

// A socket of `type` bound to address:port, or -1 with *error saying why.
inline int Bound(int type, const std::string& address, uint16_t port, std::string* error) {
    sockaddr_in sa{};
    if (!Address(address, port, &sa)) {
        *error = "not an IPv4 address: " + address;
        return -1;
    }
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The print port listening and the status port bound on address; false
// with *error saying why (what was opened is left in *listenFd / *udpFd).
inline bool OpenPrinterPorts(const std::string& address, int* listenFd, int* udpFd, std::string* error) {
    *listenFd = Bound(SOCK_STREAM, address, kPrintPort, error);
    if (*listenFd < 0) return false;
    if (::listen(*listenFd, 4) != 0) {
        *error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    *udpFd = Bound(SOCK_DGRAM, address, kStatusPort, error);
    return *udpFd >= 0;
}

inline bool OpenWakePipe(int wake[2], std::string* error) {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) return true;
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
}

inline void Wake(int wakeWriteFd) {
    if (wakeWriteFd < 0) return;
    char c = 0;
    (void)!::write(wakeWriteFd, &c, 1);
}

}  // namespace qvtest

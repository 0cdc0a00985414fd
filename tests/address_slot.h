// The slot of a test process on a loopback range 127.<range>.<slot>.x.
// Every test process of every build on the machine takes its own: the
// first free one from the process id, held by an abstract Unix socket
// named for the range and slot that lives as long as the process (so no
// other live process takes it, and none is left behind). Tests of one
// suite use the same host numbers, so two processes sharing a slot would
// serve printers on the same addresses.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace qvtest {

inline int ClaimAddressSlot(int range, int count) {
    static std::mutex lock;
    static std::map<int, int> claimed;
    std::lock_guard<std::mutex> hold(lock);
    auto it = claimed.find(range);
    if (it != claimed.end()) return it->second;
    int slot = 1 + static_cast<int>(::getpid() % count);
    for (int shift = 0; shift < count; ++shift) {
        const int candidate = 1 + static_cast<int>((::getpid() + shift) % count);
        const std::string name = "qvlnk-test-127." + std::to_string(range) + "." + std::to_string(candidate);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name.data(), name.size());   // sun_path[0] = 0: the abstract namespace
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0) {
            slot = candidate;   // fd stays open: the claim lasts as long as the process
            break;
        }
        ::close(fd);
    }
    claimed[range] = slot;
    return slot;
}

}  // namespace qvtest

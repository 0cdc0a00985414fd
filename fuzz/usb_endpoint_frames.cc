// The USB driver endpoint's reply frames as the library's client reads
// them: a socket of our own answers the first request of each connection
// with the input (any number of frames, or broken ones) and hangs up; the
// client opens, then asks for a read and a control request.
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../src/platform/posix/usb_endpoint_client.h"
#include "fuzz_files.h"

namespace {

std::mutex g_lock;
std::vector<uint8_t> g_answer;
std::string g_path;

// Reads the request header and its payload, answers with the input, hangs up.
void Serve(int fd) {
    uint8_t head[qvplatform::usbep::kRequestHeaderSize];
    size_t have = 0;
    while (have < sizeof head) {
        ssize_t r = ::read(fd, head + have, sizeof head - have);
        if (r <= 0) break;
        have += static_cast<size_t>(r);
    }
    std::vector<uint8_t> answer;
    {
        std::lock_guard<std::mutex> g(g_lock);
        answer = g_answer;
    }
    if (!answer.empty()) (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
}

void Listen() {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", g_path.c_str());
    ::unlink(g_path.c_str());
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return;
    std::thread([s] {
        for (;;) {
            int c = ::accept(s, nullptr, nullptr);
            if (c >= 0) Serve(c);
        }
    }).detach();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);
    g_path = fuzzfiles::Scratch() + "/QV";
    Listen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_answer.assign(data, data + size);
    }
    qvplatform::usbep::Endpoint ep(g_path, nullptr);
    if (ep.Open() != 0) return 0;
    qvplatform::usbep::Reply r;
    ep.Call(qvplatform::usbep::kOpRead, 0, nullptr, 0, 64, 0, &r);
    if (r.data.size() > 64) __builtin_trap();   // never more than asked for
    uint8_t in[4] = {1, 2, 3, 4};
    ep.Call(qvplatform::usbep::kOpControl, 0x00222048, in, sizeof in, 512, 0, &r);
    if (r.data.size() > 512) __builtin_trap();
    return 0;
}

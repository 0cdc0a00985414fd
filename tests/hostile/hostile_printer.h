// A printer that misbehaves on purpose, on TCP 9100 of a loopback address:
// its status port (UDP 3289) answers like a ready printer, so the library
// connects; its print port then never answers as a printer does. Whatever
// the host sends is read and dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "net_status_responder.h"

namespace qvtest {

enum class Misbehaviour {
    Silent,         // answers nothing
    Stream,         // random bytes without end, as fast as the line takes them
    EndlessBlock,   // a block's first byte, then non-zero bytes without end
    Drip,           // a block's first byte, then one byte every 1.5 s
    XonStream,      // XON bytes without end
};

const char* MisbehaviourName(Misbehaviour m);

class HostilePrinter {
public:
    static constexpr uint32_t kDripMs = 1500;

    HostilePrinter(const std::string& address, Misbehaviour m);
    ~HostilePrinter();
    HostilePrinter(const HostilePrinter&) = delete;
    HostilePrinter& operator=(const HostilePrinter&) = delete;

    bool Started() const { return m_started; }
    const std::string& Error() const { return m_error; }
    // Bytes sent on the print port so far, over all connections.
    uint64_t BytesSent() const { return m_sent.load(); }

private:
    void Run();

    std::string m_address;
    Misbehaviour m_kind;
    qvsim::NetStatusResponder m_status;
    int m_listen = -1;
    int m_udp = -1;
    int m_wake[2] = {-1, -1};
    bool m_started = false;
    std::string m_error;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
};

}  // namespace qvtest

// A link that loses replies: relays a host's TCP 9100 and UDP 3289 traffic on
// one loopback address to a printer on another, and drops a share of what
// the printer sends on TCP (each chunk as it arrives, about one reply).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qvtest {

class LossyLink {
public:
    LossyLink(const std::string& front, const std::string& printer, double lossShare, uint32_t seed = 11);
    ~LossyLink();
    LossyLink(const LossyLink&) = delete;
    LossyLink& operator=(const LossyLink&) = delete;

    bool Started() const { return m_started; }
    const std::string& Error() const { return m_error; }
    uint64_t Dropped() const { return m_dropped.load(); }
    uint64_t Passed() const { return m_passed.load(); }

private:
    void Run();

    std::string m_printer;
    double m_loss;
    uint32_t m_seed;
    int m_listen = -1;
    int m_udp = -1;      // the host's side
    int m_udpOut = -1;   // towards the printer
    int m_wake[2] = {-1, -1};
    bool m_started = false;
    std::string m_error;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_passed{0};
    std::thread m_thread;
};

}  // namespace qvtest

// NetStatusResponder: the network interface's side of the status protocol
// on UDP 3289, without sockets. Takes one request datagram, answers with
// the reply datagrams to send back; keeps the interface's state (ready, in
// use, flow control, identity) and its fault switches. Thread-safe.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "profile.h"

namespace qvsim {

struct NetIdentity {
    // Form A: result 0000, payload begins "WD-T"; form B: result E000,
    // payload byte 61 = 4.
    char form = 'A';
    std::string productName = "WD-T22 SIM";
    uint8_t hardVersion[2] = {0x02, 0x80};
    uint8_t softVersion[2] = {0x01, 0x05};
    uint8_t mac[6] = {0x00, 0x26, 0xAB, 0x01, 0xFE, 0x10};
    uint8_t flowMode = 4;            // Info0 byte 1 / Info1 byte 38
    std::string modelCode = "WL-N";  // Info1 bytes 6..9
};

enum class NetFault {
    None,
    Silent,     // answer nothing
    Split,      // each reply as two datagrams: header, then data
    TwoInOne,   // a notice frame and the reply in one datagram
    WrongFlag,  // flag byte 01
    WrongType,  // type byte 04
    BadFlowEcho // the flow command's reply echoes the other value
};

class NetStatusResponder {
public:
    static constexpr int32_t kHeaderSize = 14;
    static constexpr int32_t kIdentitySize = 64;
    static constexpr int32_t kInfo0Size = 16;
    static constexpr int32_t kInfo1Size = 64;

    // Takes the net_* keys of the profile's extra table (see sim/README.md).
    explicit NetStatusResponder(const PrinterProfile& profile = PrinterProfile());

    // One request datagram in, the reply datagrams out (maybe none).
    // `broadcast`: it came to the broadcast listener (only probes are
    // answered there). *reset is set when the request was an interface reset.
    std::vector<std::vector<uint8_t>> Handle(const uint8_t* data, size_t len, bool broadcast, bool* reset);

    void SetReady(bool ready);
    void SetInUse(bool inUse);
    void SetIdentity(const NetIdentity& id);
    // The fault for requests with this command code (-1: every request).
    void SetFault(NetFault fault, int32_t command = -1);
    bool FlowOn();
    // Requests seen, by command code (probes under 0x10000).
    int32_t RequestCount(int32_t command);
    int32_t ResetCount();

    static constexpr int32_t kProbeKey = 0x10000;

private:
    std::vector<uint8_t> Frame(char kind, uint8_t type, int32_t command, int32_t result,
                               const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> IdentityPayload() const;

    std::mutex m_lock;
    bool m_ready = true;
    bool m_inUse = false;
    bool m_flowOn = false;
    NetIdentity m_id;
    NetFault m_fault = NetFault::None;
    int32_t m_faultCommand = -1;
    std::vector<std::pair<int32_t, int32_t>> m_counts;
    int32_t m_resets = 0;
};

}  // namespace qvsim

// TNetDiscovery: the network printers that answer the status protocol's
// probe, found with a datagram socket of its own (no transport, no
// class-wide state), each asked whether it is in use.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qvlnk.h"
#include "transports/udp_reply_parser.h"

class TNetDiscovery {
public:
    // Probes the broadcast address and listens for timeoutMs. False with
    // *error set when the probe could not be sent.
    bool Run(uint32_t timeoutMs, std::string* error);
    // The printers found, in the order they answered, each address once.
    const std::vector<qvlnk_discovered>& Found() const { return m_found; }

    static constexpr uint16_t kStatusPort = 3289;

private:
    void Take(const char* from, const uint8_t* data, int32_t n, intptr_t sock);

    std::vector<qvlnk_discovered> m_found;
    // One parser per sender: a reply may span datagrams (of this discovery only).
    std::map<std::string, TUdpReplyParser> m_parsers;
};

/*
 * Finds network printers by sending one broadcast probe and gathering the answers for a set time.
 * Run empties the results of an earlier run, sends the probe and loops on its socket, passing each
 * datagram to Take. Take feeds the bytes to the parser kept for that sender, adds a printer at its
 * first probe reply and at once sends it an in-use query from the same socket. The answer comes
 * back through the same loop and fills in_use, so the socket must stay open until the loop ends.
 */
#include "handle/net_discovery.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "flashwriter/printer_commands.h"
#include "handle/copy_text.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/udp_socket.h"
#include "transports/udp_channel.h"
#include "transports/udp_reply_parser.h"

namespace {

// The status protocol's requests, as the Ethernet transport sends them.
using qvcmd::kNetCommandInUse;
using qvcmd::kNetProbe;
using qvcmd::kNetQueryInUse;
constexpr int32_t kInUseLength = 4;
constexpr int32_t kDatagramSize = 2048;
// After the window, how long answers to in-use queries sent late may take.
constexpr uint32_t kInUseGraceMs = 200;


}  // namespace

void TNetDiscovery::Take(const char* from, const uint8_t* data, int32_t n, intptr_t sock) {
    TUdpReplyParser& p = m_parsers[from];
    for (int32_t i = 0; i < n; ++i) {
        p.Feed(data[i]);
        if (!p.FrameComplete()) continue;
        // Looked up again for each completed frame, because one datagram can carry several and the
        // push_back below may invalidate the iterator. A repeated probe reply matches neither
        // branch, so an address is listed once.
        auto it = std::find_if(m_found.begin(), m_found.end(),
                               [&](const qvlnk_discovered& d) { return std::strcmp(d.address, from) == 0; });
        // Every probe reply counts, not only the two forms the classic
        // listing prints: a printer that answers the probe is there.
        const bool probeReply = p.nKind == TUdpReplyParser::kKindProbe && p.nType == 0 && p.nFlag == 0 && p.nCommand == 0 &&
                                (p.nResult == 0 || p.nResult == 0xE000);
        if (probeReply && it == m_found.end()) {
            qvlnk_discovered d;
            std::memset(&d, 0, sizeof d);
            d.size = sizeof d;
            CopyText(d.address, sizeof d.address, from);
            CopyText(d.target, sizeof d.target, std::string("tcp://") + from);
            const uint8_t* pl = p.byPayload;
            // The product text ends at a zero byte or fills all 36 bytes with none, so the bound
            // is tested before the byte is read. The versions follow at offsets 36 and 38 and the
            // MAC address at 40.
            size_t textLen = 0;
            while (textLen < 36 && pl[textLen]) ++textLen;
            CopyText(d.product, sizeof d.product, std::string(reinterpret_cast<const char*>(pl), textLen));
            CopyText(d.mac_address, sizeof d.mac_address, TUdpChannel::MacText(pl + 40));
            CopyText(d.hard_version, sizeof d.hard_version, TUdpChannel::VersionText(pl[36], pl[37]));
            CopyText(d.soft_version, sizeof d.soft_version, TUdpChannel::VersionText(pl[38], pl[39]));
            d.in_use = -1;
            m_found.push_back(d);
            qvplatform::UdpSendTo(sock, from, kStatusPort, kNetQueryInUse, sizeof kNetQueryInUse);
        } else if (it != m_found.end() && p.nKind == TUdpReplyParser::kKindQuery && p.nType == 3 && p.nFlag == 0 &&
                   p.nCommand == kNetCommandInUse) {
            // Another result or length leaves in_use at -1, and Run goes on counting the printer
            // as waiting. The bytes 00 00 01 00 give 1; only four zeros give 0.
            if (p.nResult == 0 && p.nLength == kInUseLength)
                it->in_use = (p.byPayload[0] | p.byPayload[1] | p.byPayload[2] | p.byPayload[3]) ? 1 : 0;
        }
    }
}

bool TNetDiscovery::Run(uint32_t timeoutMs, std::string* error) {
    m_found.clear();
    m_parsers.clear();
    intptr_t sock = qvplatform::UdpCreate();
    if (sock < 0) {
        *error = "discover: " + qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
        return false;
    }
    const std::string address = qvplatform::BroadcastAddress();
    const uint16_t port = qvplatform::BroadcastPort(kStatusPort);
    qvplatform::UdpSetBroadcast(sock, true);
    if (qvplatform::UdpSendTo(sock, address.c_str(), port, kNetProbe, sizeof kNetProbe) != static_cast<int32_t>(sizeof kNetProbe)) {
        std::string why = qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
        *error = "discover: probe to " + address + ":" + std::to_string(port) + ": " + (why.empty() ? "not sent" : why);
        qvplatform::UdpClose(sock);
        return false;
    }
    const uint64_t end = qvplatform::SteadyMillis() + timeoutMs;
    uint64_t deadline = end;
    uint8_t buf[kDatagramSize];
    for (;;) {
        uint64_t now = qvplatform::SteadyMillis();
        if (now >= deadline) {
            // Late in-use answers get a short grace after the window.
            bool waiting = std::any_of(m_found.begin(), m_found.end(), [](const qvlnk_discovered& d) { return d.in_use < 0; });
            // A deadline beyond end means that the grace was already granted, so it is granted
            // once at most. With timeoutMs 1000 the loop ends after about 1000 ms if no printer is
            // waiting then, else after about 1200 ms.
            if (!waiting || deadline > end) break;
            deadline = end + kInUseGraceMs;
            continue;
        }
        // The check above guarantees now < deadline, so the unsigned subtraction cannot wrap.
        if (!qvplatform::UdpWaitReadable(sock, static_cast<uint32_t>(deadline - now))) continue;
        char from[16] = {};
        int32_t n = qvplatform::UdpRecvFrom(sock, buf, sizeof buf, from);
        if (n > 0) Take(from, buf, n, sock);
    }
    qvplatform::UdpClose(sock);
    return true;
}

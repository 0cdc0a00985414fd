#include "transports/udp_recv_thread.h"

#include <utility>

#include "platform/clock.h"
#include "platform/udp_socket.h"

TUdpRecvThread::TUdpRecvThread(UDP_REPLY_SINK sink, intptr_t sock) : TCommThread(nullptr, sock), m_sink(std::move(sink)) {}

// Joined here, while m_parser, which Run uses, still exists.
TUdpRecvThread::~TUdpRecvThread() { Join(); }

void TUdpRecvThread::Run() {
    qvplatform::UdpSetNonBlocking(hDevice);
    uint8_t buf[kDatagramSize];
    char from[16] = {};
    while (!Terminated()) {
        // Waiting in poll rather than sleeping 1 ms between empty reads keeps
        // an idle connection's receiver off the CPU.
        if (!qvplatform::UdpWaitReadable(hDevice, kPollMs)) continue;
        int32_t n = qvplatform::UdpRecvFrom(hDevice, buf, kDatagramSize, from);
        if (n < 1) {
            qvplatform::SleepMs(1);
            continue;
        }
        for (int32_t i = 0; i < n; ++i) {
            int32_t id = m_parser.Feed(buf[i]);
            if (id > 0) m_sink.deliver(id, m_parser.nResult, m_parser.nLength, m_parser.byPayload);
        }
        if (m_sink.discovering() && m_parser.ListingForm() != TUdpReplyParser::kFormNone)
            m_sink.listProbeReply(from, m_parser.byPayload);
    }
}

// TUdpRecvThread: the status receiver. Reads the datagrams that reach the
// channel's socket, feeds them to the reply parser, delivers matched replies
// and, while a discovery window is open, lists probe replies.
#pragma once
#include <cstdint>
#include <functional>

#include "comm/comm_thread.h"
#include "transports/udp_reply_parser.h"

// What the receiver hands its channel, and nothing more. Called on the
// receiver's thread.
struct UDP_REPLY_SINK {
    // A matched reply: its id 1..8, result, payload length and payload.
    std::function<void(int32_t id, int32_t result, int32_t length, const uint8_t* payload)> deliver;
    // While true, probe replies are listed too.
    std::function<bool()> discovering;
    // A probe reply from address `from`.
    std::function<void(const char* from, const uint8_t* payload)> listProbeReply;
};

class TUdpRecvThread : public TCommThread {
public:
    // How long one wait for a datagram lasts before the stop flag is looked
    // at. A stop wakes the wait with a datagram of its own, so this bounds
    // only a stop whose wake could not be sent, and sets how often an idle
    // connection's receiver runs.
    static constexpr uint32_t kPollMs = 250;
    static constexpr int32_t kDatagramSize = 512;

    TUdpRecvThread(UDP_REPLY_SINK sink, intptr_t sock);
    ~TUdpRecvThread() override;

protected:
    void Run() override;

private:
    UDP_REPLY_SINK m_sink;
    TUdpReplyParser m_parser;
};

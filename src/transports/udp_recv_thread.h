// TUdpRecvThread: the status receiver. Reads the datagrams that reach the
// channel's socket, feeds them to the reply parser, delivers matched replies
// and, while a discovery window is open, lists probe replies.
#pragma once
#include "comm/comm_thread.h"
#include "transports/udp_reply_parser.h"

class TUdpChannel;

class TUdpRecvThread : public TCommThread {
public:
    // How long one wait for a datagram lasts before the stop flag is looked
    // at. A stop wakes the wait with a datagram of its own, so this bounds
    // only a stop whose wake could not be sent, and sets how often an idle
    // connection's receiver runs.
    static constexpr uint32_t kPollMs = 250;
    static constexpr int32_t kDatagramSize = 512;

    TUdpRecvThread(TUdpChannel* channel, intptr_t sock);
    ~TUdpRecvThread() override;

protected:
    void Run() override;

private:
    TUdpChannel* m_channel;
    TUdpReplyParser m_parser;
};

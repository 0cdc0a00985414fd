// TTransportChannels: a transport object's own send queue and (for the
// kinds that queue input) receive queue, each with its lock. A transport
// derives from it before TQueuedTransport, so the queues exist when that
// base takes them. The port table makes one object per kind, so the classic
// exports see one set per kind, as the class-wide queues they describe; a
// handle's object has a set of its own.
#pragma once
#include <memory>

class TRecvChannel;
class TSendChannel;

class TTransportChannels {
public:
    explicit TTransportChannels(bool withRecv);
    ~TTransportChannels();
    TTransportChannels(const TTransportChannels&) = delete;
    TTransportChannels& operator=(const TTransportChannels&) = delete;

    TSendChannel& SendChannel() { return *m_send; }
    // Only for a transport made withRecv.
    TRecvChannel& RecvChannel() { return *m_recv; }

private:
    std::unique_ptr<TSendChannel> m_send;
    std::unique_ptr<TRecvChannel> m_recv;
};

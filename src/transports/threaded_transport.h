// TThreadedTransport: a queued transport with its own queues
// (TTransportChannels) and a sender and a receiver of the kind's thread
// classes. The base sees them as TCommThread; the kind and its tests keep
// their own types. The thread classes must be complete where the kind is
// defined (its header includes theirs).
#pragma once
#include <cstdint>

#include "transports/queued_transport.h"
#include "transports/transport_channels.h"

template <class TSender, class TReceiver>
class TThreadedTransport : public TTransportChannels, public TQueuedTransport {
public:
    // The queues with their locks (transport_channels.h); RecvChannel only
    // for a kind made withRecv.
    using TTransportChannels::RecvChannel;
    using TTransportChannels::SendChannel;

    // While open in asynchronous mode (null otherwise).
    TSender* pSendThread = nullptr;
    TReceiver* pRecvThread = nullptr;

protected:
    // withRecv: the kind queues its input (else it reads the device itself).
    TThreadedTransport(int32_t index, int32_t kind, bool withRecv)
        : TTransportChannels(withRecv),
          TQueuedTransport(index, kind, SendChannel(), withRecv ? &RecvChannel() : nullptr) {}

    TCommThread* SendThread() const override { return pSendThread; }
    TCommThread* RecvThread() const override { return pRecvThread; }

    // The objects go once their threads have ended (the destructors join).
    void ReleaseThreads() {
        delete pRecvThread;
        pRecvThread = nullptr;
        delete pSendThread;
        pSendThread = nullptr;
    }
    // CloseDevice of a kind whose threads use the port: they must really
    // have ended before it closes.
    template <class Port>
    int32_t ReleaseThreadsThenClose(Port& port) {
        ReleaseThreads();
        port.Close();
        hPort = QV_INVALID_HANDLE;
        return 1;
    }
};

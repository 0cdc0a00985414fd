// TReceiverThread: the receiver pattern. Asks ReadPiece (the transport's
// device call with its waiting rule) for up to the owner's receive block
// size and appends what arrived to the class's receive channel. While the
// channel is full it reads nothing and sleeps until Read makes room.
#pragma once
#include <vector>

#include "comm/comm_thread.h"
#include "comm/recv_channel.h"

class TReceiverThread : public TCommThread {
public:
    TReceiverThread(TQVLNK* owner, intptr_t device, TRecvChannel* channel)
        : TCommThread(owner, device), m_channel(channel) {}

protected:
    // Reads up to n bytes into p; returns the count (0 = nothing arrived,
    // -1 = device error).
    virtual int32_t ReadPiece(uint8_t* p, int32_t n) = 0;
    // One look at the device: reads up to n bytes into p and appends what
    // arrived to the channel; returns the count as ReadPiece does. A kind
    // whose callers may read the device themselves overrides it to read and
    // append under the lock they share.
    virtual int32_t ReadAndQueue(uint8_t* p, int32_t n);
    // After a read that brought nothing: the pause before the next one.
    virtual void Idle();
    void Run() override;

    TRecvChannel* m_channel;
};

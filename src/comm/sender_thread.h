// TSenderThread: the sender pattern. Takes block-sized chunks from the
// class's send channel and writes them in pieces through WritePiece, which
// each transport's send thread fills with its device call.
#pragma once
#include "comm/comm_thread.h"
#include "comm/send_channel.h"

class TSenderThread : public TCommThread {
public:
    TSenderThread(TQVLNK* owner, intptr_t device, TSendChannel* channel)
        : TCommThread(owner, device), m_channel(channel) {}

protected:
    // Writes up to n bytes; returns how many went out (0..n), -1 on a
    // device error that may pass (treated as a short write: retried after
    // 1 ms), or TSendChannel::kWriteFailed when the device or connection
    // failed for good: the reason is noted, the channel broken, and the
    // thread writes nothing more.
    virtual int32_t WritePiece(const uint8_t* p, int32_t n) = 0;
    void Run() override;

    TSendChannel* m_channel;
};

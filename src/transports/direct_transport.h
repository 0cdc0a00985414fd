// TDirectTransport: a transport that moves every byte on the caller's
// thread and runs no worker threads (the USB printer class, the middleware
// kinds through TMiddlewareTransport). There is no
// send queue to count, clear, wake or size and no receive queue: those
// slots do nothing, count 0 and take any block size. A kind that keeps
// something of its own behind one of them overrides that slot.
#pragma once
#include <cstdint>

#include "comm/qvlnk.h"

class TDirectTransport : public TQVLNK {
public:
    using TQVLNK::TQVLNK;

    void SetSynchro(int32_t) override {}
    int32_t GetSendPending() override { return 0; }
    void ClearSend() override {}
    void ResumeSend() override {}
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override { return 0; }
    int32_t SetSendBlockSize(int32_t) override { return 1; }
    int32_t GetRecvCount() override { return 0; }
    void ClearRecv() override {}
    void ResumeRecv() override {}
    void SuspendRecv() override {}
    int32_t GetRecvBlockSize() override { return 0; }
    int32_t SetRecvBlockSize(int32_t) override { return 1; }
};

// TLptRecvThread: the parallel receiver. Reads up to the owner's receive
// block size at a time, bounded by the port's read time-outs, and appends
// what arrived to the class's receive queue (the receiver pattern).
#pragma once
#include "comm/receiver_thread.h"

namespace qvplatform {
class ParallelPort;
}

class TLptRecvThread : public TReceiverThread {
public:
    TLptRecvThread(TQVLNK* owner, qvplatform::ParallelPort* port, TRecvChannel* channel);
    ~TLptRecvThread() override { Join(); }

protected:
    int32_t ReadPiece(uint8_t* p, int32_t n) override;

private:
    qvplatform::ParallelPort* m_port;
};

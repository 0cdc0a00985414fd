// TLptSendThread: the parallel sender. Writes the class's queued chunks to
// the port in pieces (the sender pattern of TSenderThread).
#pragma once
#include "comm/sender_thread.h"

namespace qvplatform {
class ParallelPort;
}

class TLptSendThread : public TSenderThread {
public:
    TLptSendThread(TQVLNK* owner, qvplatform::ParallelPort* port, TSendChannel* channel);
    ~TLptSendThread() override { Join(); }

protected:
    int32_t WritePiece(const uint8_t* p, int32_t n) override;

private:
    qvplatform::ParallelPort* m_port;
};

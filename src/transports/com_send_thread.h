// TComSendThread: the serial sender. Writes the class's queued chunks to
// the port in pieces (the sender pattern of TSenderThread).
#pragma once
#include "comm/sender_thread.h"

namespace qvplatform {
class SerialPort;
}

class TComSendThread : public TSenderThread {
public:
    TComSendThread(TQVLNK* owner, qvplatform::SerialPort* port, TSendChannel* channel);
    ~TComSendThread() override { Join(); }

protected:
    int32_t WritePiece(const uint8_t* p, int32_t n) override;

private:
    qvplatform::SerialPort* m_port;
};

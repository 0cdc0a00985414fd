// TTcpSendThread: the Ethernet sender. Takes batches from the class-wide
// send queue and writes them to the TCP connection.
#pragma once
#include "comm/sender_thread.h"

class TTcpSendThread : public TSenderThread {
public:
    TTcpSendThread(TQVLNK* owner, intptr_t sock, TSendChannel* channel);
    ~TTcpSendThread() override;

protected:
    int32_t WritePiece(const uint8_t* p, int32_t n) override;
};

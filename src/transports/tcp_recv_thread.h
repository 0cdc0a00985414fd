// TTcpRecvThread: the Ethernet receiver. Waits up to 2 s for the TCP
// connection to become readable and queues what arrives. When the printer
// ends the connection it posts one remote-close event to the owner thread's
// pump, whose handler closes the transport.
#pragma once
#include "comm/receiver_thread.h"

class TTcpRecvThread : public TReceiverThread {
public:
    static constexpr uint32_t kSelectMs = 2000;
    // Pause between polls of a connection that has ended, until Close.
    static constexpr uint32_t kEndedPollMs = 20;

    // `serial` identifies the connection in the events it posts.
    TTcpRecvThread(TQVLNK* owner, intptr_t sock, TRecvChannel* channel, uint32_t serial);
    ~TTcpRecvThread() override;

protected:
    int32_t ReadPiece(uint8_t* p, int32_t n) override;

private:
    uint32_t m_serial;
    bool m_closePosted = false;
};

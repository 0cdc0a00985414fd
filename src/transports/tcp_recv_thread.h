// TTcpRecvThread: the Ethernet receiver. Waits up to 2 s for the TCP
// connection to become readable and queues what arrives. When the printer
// ends the connection it tells its transport once (which posts the
// remote-close event to the owner thread's pump, whose handler closes it).
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "comm/receiver_thread.h"

// What the receiver tells its transport, and nothing more: that the printer
// ended connection `serial` of socket `sock`, `reset` when it failed rather
// than closed. Called on the receiver's thread, once per connection.
using TCP_END_SINK = std::function<void(intptr_t sock, uint32_t serial, bool reset)>;

class TTcpRecvThread : public TReceiverThread {
public:
    static constexpr uint32_t kSelectMs = 2000;
    // Pause between polls of a connection that has ended, until Close.
    static constexpr uint32_t kEndedPollMs = 20;

    // `serial` identifies the connection in the events it posts. `readLock`
    // is the transport's lock over reading the socket: a caller waiting for
    // an answer may read it itself (TQVNET::WaitRecv), and each side reads
    // and queues under it, so the bytes stay in order.
    TTcpRecvThread(TQVLNK* owner, TCP_END_SINK onEnd, intptr_t sock, TRecvChannel* channel, uint32_t serial,
                   std::mutex* readLock);
    ~TTcpRecvThread() override;

protected:
    int32_t ReadPiece(uint8_t* p, int32_t n) override;
    int32_t ReadAndQueue(uint8_t* p, int32_t n) override;

private:
    // One wait for input: false after kSelectMs without any, or at once
    // after a pause once the connection has ended (until Close).
    bool InputReady();
    // After the socket showed readable: the recv, and the end of the
    // connection when the printer closed it.
    int32_t ReadReady(uint8_t* p, int32_t n);

    TCP_END_SINK m_onEnd;
    uint32_t m_serial;
    std::mutex* m_readLock;
    bool m_closePosted = false;
};

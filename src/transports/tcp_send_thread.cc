#include "transports/tcp_send_thread.h"

#include "platform/tcp_socket.h"

TTcpSendThread::TTcpSendThread(TQVLNK* owner, intptr_t sock, TSendChannel* channel)
    : TSenderThread(owner, sock, channel) {}

TTcpSendThread::~TTcpSendThread() { Join(); }

int32_t TTcpSendThread::WritePiece(const uint8_t* p, int32_t n) {
    // A failed send counts as nothing sent; the pattern retries after 1 ms
    // until ClearSend cancels or Close stops the thread.
    return qvplatform::TcpSend(hDevice, p, n);
}

#include "transports/tcp_send_thread.h"

#include "platform/tcp_socket.h"

TTcpSendThread::TTcpSendThread(TQVLNK* owner, intptr_t sock, TSendChannel* channel)
    : TSenderThread(owner, sock, channel) {}

TTcpSendThread::~TTcpSendThread() { Join(); }

int32_t TTcpSendThread::WritePiece(const uint8_t* p, int32_t n) {
    // An interrupted send counts as nothing sent (retried after 1 ms); a
    // failed connection ends the sending.
    const int32_t r = qvplatform::TcpSend(hDevice, p, n);
    return r == qvplatform::kSendFailed ? TSendChannel::kWriteFailed : r;
}

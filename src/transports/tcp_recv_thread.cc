#include "transports/tcp_recv_thread.h"

#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/tcp_socket.h"
#include "transports/qvnet.h"

TTcpRecvThread::TTcpRecvThread(TQVLNK* owner, intptr_t sock, TRecvChannel* channel, uint32_t serial)
    : TReceiverThread(owner, sock, channel), m_serial(serial) {}

TTcpRecvThread::~TTcpRecvThread() { Join(); }

int32_t TTcpRecvThread::ReadPiece(uint8_t* p, int32_t n) {
    if (m_closePosted) {
        qvplatform::SleepMs(kEndedPollMs);
        return 0;
    }
    if (!qvplatform::TcpWaitReadable(hDevice, kSelectMs)) return 0;
    int32_t r = qvplatform::TcpRecv(hDevice, p, n);
    if (r > 0) return r;
    if ((r == 0 || r == -2) && !Terminated()) {
        if (r == -2) pOwner->NoteFailure();
        m_closePosted = true;
        // Seen by owners without the event pump (a handle's transport).
        if (auto* net = dynamic_cast<TQVNET*>(pOwner)) net->bPeerClosed = 1;
        qvplatform::EventPumpPost(TQVNET::SocketEvent(hDevice, TQVNET::kFdClose, m_serial));
    }
    return 0;
}

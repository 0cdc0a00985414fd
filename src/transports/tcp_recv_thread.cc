#include "transports/tcp_recv_thread.h"

#include "platform/clock.h"
#include <utility>

#include "comm/qvlnk.h"
#include "comm/recv_channel.h"
#include "platform/tcp_socket.h"

TTcpRecvThread::TTcpRecvThread(TQVLNK* owner, TCP_END_SINK onEnd, intptr_t sock, TRecvChannel* channel,
                               uint32_t serial, std::mutex* readLock)
    : TReceiverThread(owner, sock, channel), m_onEnd(std::move(onEnd)), m_serial(serial), m_readLock(readLock) {}

TTcpRecvThread::~TTcpRecvThread() { Join(); }

bool TTcpRecvThread::InputReady() {
    if (m_closePosted) {
        qvplatform::SleepMs(kEndedPollMs);
        return false;
    }
    return qvplatform::TcpWaitReadable(hDevice, kSelectMs) != 0;
}

int32_t TTcpRecvThread::ReadPiece(uint8_t* p, int32_t n) { return InputReady() ? ReadReady(p, n) : 0; }

int32_t TTcpRecvThread::ReadAndQueue(uint8_t* p, int32_t n) {
    if (!InputReady()) return 0;
    std::unique_lock<std::mutex> g;
    if (m_readLock) {
        // A caller waiting for an answer is reading the socket itself and
        // queues what it gets: this look is left to it (the pause after an
        // empty look follows, then the next wait).
        g = std::unique_lock<std::mutex>(*m_readLock, std::try_to_lock);
        if (!g.owns_lock()) return 0;
    }
    const int32_t got = ReadReady(p, n);
    if (got > 0) m_channel->Append(p, got);
    return got;
}

int32_t TTcpRecvThread::ReadReady(uint8_t* p, int32_t n) {
    int32_t r = qvplatform::TcpRecv(hDevice, p, n);
    if (r > 0) return r;
    if ((r == 0 || r == -2) && !Terminated()) {
        if (r == -2) pOwner->NoteFailure();
        m_closePosted = true;
        if (m_onEnd) m_onEnd(hDevice, m_serial, r == -2);
    }
    return 0;
}

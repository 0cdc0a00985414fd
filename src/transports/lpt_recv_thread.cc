#include "transports/lpt_recv_thread.h"

#include "platform/parallel_port.h"

TLptRecvThread::TLptRecvThread(TQVLNK* owner, qvplatform::ParallelPort* port, TRecvChannel* channel)
    : TReceiverThread(owner, port->Handle(), channel), m_port(port) {}

int32_t TLptRecvThread::ReadPiece(uint8_t* p, int32_t n) {
    uint32_t got = 0;
    // Waits for the first byte up to the read time-outs; Stop ends the wait.
    if (!m_port->Read(p, static_cast<uint32_t>(n), &got, &bTerminate)) return -1;
    return static_cast<int32_t>(got);
}

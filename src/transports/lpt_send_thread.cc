#include "transports/lpt_send_thread.h"

#include "platform/parallel_port.h"

TLptSendThread::TLptSendThread(TQVLNK* owner, qvplatform::ParallelPort* port, TSendChannel* channel)
    : TSenderThread(owner, port->Handle(), channel), m_port(port) {}

int32_t TLptSendThread::WritePiece(const uint8_t* p, int32_t n) {
    uint32_t written = 0;
    // Bounded by the port's write time-outs; gives up at once on Stop.
    int ok = m_port->Write(p, static_cast<uint32_t>(n), &written, &bTerminate);
    if (!ok && written == 0) return -1;
    return static_cast<int32_t>(written);
}

#include "transports/queued_transport.h"

#include "comm/comm_thread.h"
#include "comm/recv_channel.h"
#include "comm/send_channel.h"

TQueuedTransport::TQueuedTransport(int32_t index, int32_t kind, TSendChannel& send, TRecvChannel* recv)
    : TQVLNK(index, kind), m_send(send), m_recv(recv) {}

void TQueuedTransport::StopThreads(uint32_t ms, const std::function<void()>& wakeReceiver) {
    if (TCommThread* r = RecvThread()) {
        r->Stop();
        if (wakeReceiver)
            wakeReceiver();
        else
            r->Resume();
        r->Wait(ms);
    }
    if (TCommThread* s = SendThread()) {
        s->Stop();
        s->Resume();
        s->Wait(ms);
    }
}

int32_t TQueuedTransport::GetSendPending() { return m_send.Pending(); }

void TQueuedTransport::ClearSend() { m_send.Clear(SendThread()); }

void TQueuedTransport::ResumeSend() {
    if (TCommThread* t = SendThread()) t->Resume();
}

int32_t TQueuedTransport::GetSendBlockSize() { return m_send.GetBlockSize(); }

int32_t TQueuedTransport::SetSendBlockSize(int32_t n) { return m_send.SetBlockSize(n); }

int32_t TQueuedTransport::GetRecvCount() { return m_recv ? m_recv->Count() : 0; }

void TQueuedTransport::ClearRecv() {
    if (m_recv && GetIsOpen()) m_recv->Clear();
}

void TQueuedTransport::ResumeRecv() {
    if (TCommThread* t = RecvThread()) t->Resume();
}

int32_t TQueuedTransport::GetRecvBlockSize() { return m_recv ? m_recv->GetBlockSize() : 0; }

int32_t TQueuedTransport::SetRecvBlockSize(int32_t n) { return m_recv ? m_recv->SetBlockSize(n) : 0; }

int32_t TQueuedTransport::WaitRecv(uint32_t ms) {
    if (!m_recv || !GetIsOpen() || !RecvThread()) return TQVLNK::WaitRecv(ms);
    return m_recv->WaitData(ms) ? 1 : 0;
}

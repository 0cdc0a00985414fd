#include "transports/queued_transport.h"

#include "comm/comm_thread.h"
#include "comm/recv_channel.h"
#include "comm/send_channel.h"
#include "platform/clock.h"

TQueuedTransport::TQueuedTransport(int32_t index, int32_t kind, TSendChannel& send, TRecvChannel* recv)
    : TQVLNK(index, kind), m_send(send), m_recv(recv) {}

int32_t TQueuedTransport::Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) {
    if (pWritten) *pWritten = 0;
    if (!GetIsOpen() || nLen < 1 || !pData) return 0;
    if (TCommThread* sender = SendThread()) {
        bool failedNow = false;
        const int32_t r = m_send.PushOrWrite(pData, nLen, pWritten, sender, DirectWriter(), GetHandle(), &failedNow);
        if (failedNow) Fail();
        return r;
    }
    return WriteDirect(pData, nLen, pWritten);
}

int32_t TQueuedTransport::Read(void* pBuf, int32_t nLen, int32_t* pRead) {
    if (pRead) *pRead = 0;
    if (!GetIsOpen() || nLen < 1 || !pBuf) return 0;
    // Both are needed: a queue without a running receiver would never fill, so such a read goes to
    // the device instead.
    if (m_recv && RecvThread()) return m_recv->Take(pBuf, nLen, pRead);
    return ReadDirect(pBuf, nLen, pRead);
}

int32_t TQueuedTransport::Close() {
    if (!GetIsOpen()) return CloseIdle();
    try {
        qvplatform::Wait(kCloseSettleMs);
        BeforeClose();
        // The two waits of 1000 ms and the 100 ms pause can hold the caller for about 2.1 seconds,
        // besides what the hooks take.
        StopThreads(kThreadWaitMs);
        return CloseDevice();
    } catch (...) {
        return 0;
    }
}

int32_t TQueuedTransport::ApplySetting(const COMM_SETTING& setting, const std::function<bool()>& apply) {
    if (!GetIsOpen()) {
        // The mode changes only while closed; an open port keeps its threads, or their absence,
        // until it is reopened.
        SetSynchro(setting.Synchro);
        return 1;
    }
    if (apply()) return 1;
    Fail();
    return 0;
}

void TQueuedTransport::WakeReceiver(TCommThread& receiver) { receiver.Resume(); }

void TQueuedTransport::StopThreads(uint32_t ms) {
    if (TCommThread* r = RecvThread()) {
        // Stop comes before the wake, so that the woken thread finds the request instead of going
        // back to wait.
        r->Stop();
        WakeReceiver(*r);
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

// TQueuedTransport: what the serial, parallel, USB vendor-driver and
// Ethernet transports share between the transport interface and each kind:
// the mode switch and the queue-backed slots over the class's send channel
// and (where the kind has one) its receive channel, with the worker threads
// the kind runs. A kind overrides only the slots it fills differently.
#pragma once
#include <cstdint>
#include <functional>

#include "comm/qvlnk.h"

class TCommThread;
class TRecvChannel;
class TSendChannel;

class TQueuedTransport : public TQVLNK {
public:
    // send and recv are the kind's class-wide channels; recv may be null
    // for a kind that reads its device directly.
    TQueuedTransport(int32_t index, int32_t kind, TSendChannel& send, TRecvChannel* recv);

    void SetSynchro(int32_t synchro) override { bSynchro = synchro; }
    // Queued plus in flight, under the send lock.
    int32_t GetSendPending() override;
    // Empties the send queue; the sender abandons its current chunk.
    void ClearSend() override;
    void ResumeSend() override;
    // A worker thread sleeps only by itself (when its queue is empty); there
    // is no safe way to stop another thread at an arbitrary point.
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override;
    int32_t SetSendBlockSize(int32_t n) override;
    // The receive queue's count; 0 without one.
    int32_t GetRecvCount() override;
    // When open, empties the receive queue.
    void ClearRecv() override;
    void ResumeRecv() override;
    void SuspendRecv() override {}
    int32_t GetRecvBlockSize() override;
    int32_t SetRecvBlockSize(int32_t n) override;
    // While a receiver fills the queue: waits on it until bytes land.
    // Otherwise (no queue, closed, or synchronous reads, which wait in the
    // device by its read time-outs) the base's pause.
    int32_t WaitRecv(uint32_t ms) override;

    int32_t bSynchro = 0;

protected:
    // Close's stop of the worker threads: each is told to stop, woken and
    // waited for up to ms, the receiver first. wakeReceiver replaces the
    // receiver's plain resume where a device call must be ended to wake it.
    void StopThreads(uint32_t ms, const std::function<void()>& wakeReceiver = nullptr);

    // The kind's worker threads while open (null otherwise).
    virtual TCommThread* SendThread() const = 0;
    virtual TCommThread* RecvThread() const = 0;

    TSendChannel& m_send;
    TRecvChannel* m_recv;
};

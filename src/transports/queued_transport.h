// TQueuedTransport: what the serial, parallel, USB vendor-driver and
// Ethernet transports share between the transport interface and each kind:
// the mode switch and the queue-backed slots over the class's send channel
// and (where the kind has one) its receive channel, with the worker threads
// the kind runs; the checks and the queue paths of Write and Read, the
// steps of Close, the open state of a device handle, and the answer of the
// requests a kind lacks. A kind overrides only the slots it fills
// differently, and fills the hooks below for its own device.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "comm/qvlnk.h"
#include "comm/send_channel.h"

class TCommThread;
class TRecvChannel;

class TQueuedTransport : public TQVLNK {
public:
    // send and recv are the kind's class-wide channels; recv may be null
    // for a kind that reads its device directly.
    TQueuedTransport(int32_t index, int32_t kind, TSendChannel& send, TRecvChannel* recv);

    // 0 with nothing counted when closed or given nothing. While the worker
    // threads run, Write queues for the sender (or, for a kind with a
    // DirectWriter and nothing queued, writes what the device takes at once)
    // and Read takes from the receive queue (a kind without one reads its
    // device all the same); otherwise the kind's WriteDirect and ReadDirect
    // move the bytes on the caller's thread.
    int32_t Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override;
    // Closed: CloseIdle. Open: a settling pause, BeforeClose, the worker
    // threads stopped (WakeReceiver) and CloseDevice; 0 when something in
    // it threw.
    int32_t Close() override;
    // Requests a kind without them answers: 0.
    int32_t ResetDevice() override { return 0; }
    int32_t GetPortInfo(void*) override { return 0; }
    int32_t SetNoFlow(int32_t) override { return 0; }
    // Open while hPort holds the device.
    int32_t GetIsOpen() override { return hPort.load() != QV_INVALID_HANDLE ? 1 : 0; }
    intptr_t GetHandle() override { return hPort.load(); }
    void SetSynchro(int32_t synchro) override { bSynchro = synchro; }
    // Queued plus in flight, under the send lock.
    int32_t GetSendPending() override;
    // Empties the send queue; the sender abandons its current chunk.
    void ClearSend() override;
    bool SendBroken() override { return m_send.Broken(); }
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
    // The open device's handle; QV_INVALID_HANDLE when closed. (The
    // Ethernet kind answers by its socket and open flag instead.)
    std::atomic<intptr_t> hPort{QV_INVALID_HANDLE};

protected:
    static constexpr uint32_t kCloseSettleMs = 100;
    static constexpr uint32_t kThreadWaitMs = 1000;

    // The caller's-thread paths of Write and Read (synchronous mode), with
    // the port open and the arguments checked. A kind that always queues
    // never comes here: 0.
    virtual int32_t WriteDirect(const void*, int32_t, int32_t*) { return 0; }
    virtual int32_t ReadDirect(void*, int32_t, int32_t*) { return 0; }
    // A write of GetHandle()'s device that never waits, which Write uses
    // while the sender runs and has nothing queued: a command that waits
    // for its answer is not handed to another thread. Null: always queued.
    virtual TSendChannel::WriteNowFn DirectWriter() const { return nullptr; }

    // Close's steps that are the kind's own. CloseIdle: when not open (1).
    // BeforeClose: before the threads are stopped (empties both queues).
    // CloseDevice: once the threads were told to stop and waited for;
    // releases them and the device in the order the device needs, and
    // gives Close's answer.
    virtual int32_t CloseIdle() { return 1; }
    virtual void BeforeClose() {
        ClearRecv();
        ClearSend();
    }
    virtual int32_t CloseDevice() = 0;

    // Close's stop of the worker threads: each is told to stop, woken and
    // waited for up to ms, the receiver first, woken by WakeReceiver.
    void StopThreads(uint32_t ms);
    // A plain resume; a kind whose receiver waits in a device call ends
    // that call here.
    virtual void WakeReceiver(TCommThread& receiver);

    // SetCommSetting's last step: an open port takes the new settings at
    // once (apply; a refusal is told and answers 0), a closed one keeps the
    // mode for its next Open.
    int32_t ApplySetting(const COMM_SETTING& setting, const std::function<bool()>& apply);
    // The read and write time-outs of a setting into a port's record; the
    // read interval is unused.
    template <class Timeouts>
    static void TakeTimeouts(const COMM_SETTING& setting, Timeouts* t) {
        t->readInterval = 0xFFFFFFFFu;
        t->readMultiplier = setting.ReadTimeoutMultiplier;
        t->readConstant = setting.ReadTimeoutConstant;
        t->writeMultiplier = setting.WriteTimeoutMultiplier;
        t->writeConstant = setting.WriteTimeoutConstant;
    }

    // The kind's worker threads while open (null otherwise).
    virtual TCommThread* SendThread() const = 0;
    virtual TCommThread* RecvThread() const = 0;

    TSendChannel& m_send;
    TRecvChannel* m_recv;
};

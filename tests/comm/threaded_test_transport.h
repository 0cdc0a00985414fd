// A threaded transport for tests, built from the reusable pieces the real
// transports use (TSendChannel/TRecvChannel, TSenderThread/TReceiverThread)
// over an in-memory device that can write short, write slowly or stall.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/qvlnk.h"
#include "comm/receiver_thread.h"
#include "comm/recv_channel.h"
#include "comm/send_channel.h"
#include "comm/sender_thread.h"
#include "platform/clock.h"

// Bytes written to the transport are pushed into a static send channel, from which the sender
// thread feeds them to the in-memory device; the receiver thread moves device input into a static
// receive channel that Read empties. If bSynchro is set before Open, no threads are made and Write
// goes straight to the device. Device and threads belong to one transport, but the channels are
// shared by all, so their contents and block sizes carry over from one to the next. Close must
// shut the device before it deletes the threads, since that is what frees a stalled write.
struct TestDevice {
    // Guards the fields below. Set them before Open starts the threads, or hold m.
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> out;          // every byte written, in order
    std::vector<int32_t> pieces;       // size of every write call
    std::deque<uint8_t> in;            // bytes the receiver will find
    std::vector<int32_t> readAsks;     // n of every read call
    std::vector<std::string> events;   // "stall-begin", "close", "stall-end"
    bool open = false;
    int32_t maxPiece = 1 << 30;        // a write takes at most this many bytes
    uint32_t pieceDelayMs = 0;         // every write call lasts this long
    uint32_t stallMs = 0;              // the next write stalls this long, unless closed or released
    bool releaseStall = false;
    // Called once, on the writing thread, after a write brings out to onBytesAt.
    std::function<void()> onBytes;
    size_t onBytesAt = 0;

    void Open() {
        std::lock_guard<std::mutex> g(m);
        open = true;
    }
    void Close() {
        {
            std::lock_guard<std::mutex> g(m);
            open = false;
            events.push_back("close");
        }
        // Wakes a stalled Write and a waiting Read alike, as both wait conditions test open.
        cv.notify_all();
    }
    int32_t Write(const uint8_t* p, int32_t n) {
        std::unique_lock<std::mutex> g(m);
        if (stallMs) {
            uint32_t ms = stallMs;
            // Reset first, so one setting stalls one write.
            stallMs = 0;
            events.push_back("stall-begin");
            cv.notify_all();
            // The wait gives up m, which lets Close and ReleaseStall get in. releaseStall is not
            // reset afterwards, so a later stall on the same device would end at once.
            cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return !open || releaseStall; });
            events.push_back("stall-end");
        }
        if (!open) return -1;
        if (pieceDelayMs) {
            // Slept without the lock, so tests can look at the device meanwhile.
            g.unlock();
            qvplatform::SleepMs(pieceDelayMs);
            g.lock();
        }
        // With maxPiece 7 and n 100 this takes 7 and returns 7; the sender has to offer the other
        // 93 again.
        int32_t k = std::min(n, maxPiece);
        out.insert(out.end(), p, p + k);
        pieces.push_back(k);
        cv.notify_all();
        // With maxPiece 512 and onBytesAt 2048, the hook runs inside the fourth write.
        if (onBytes && out.size() >= onBytesAt) {
            auto hook = std::move(onBytes);
            // Cleared explicitly, since a moved-from std::function has no specified state; this
            // keeps the hook to one run.
            onBytes = nullptr;
            // The hook may call methods that lock m, which is not recursive.
            g.unlock();
            hook();   // still inside the device call, as far as the sender knows
        }
        return k;
    }
    int32_t Read(uint8_t* p, int32_t n) {
        std::unique_lock<std::mutex> g(m);
        readAsks.push_back(n);
        // The short time-out returns 0 on an idle line, giving the receiver thread regular chances
        // to notice a stop; -1 is kept for a closed device.
        cv.wait_for(g, std::chrono::milliseconds(5), [this] { return !open || !in.empty(); });
        if (!open) return -1;
        int32_t k = 0;
        while (k < n && !in.empty()) {
            p[k++] = in.front();
            in.pop_front();
        }
        return k;
    }
    void ReleaseStall() {
        {
            std::lock_guard<std::mutex> g(m);
            releaseStall = true;
        }
        cv.notify_all();
    }
    bool WaitForEvent(const std::string& e, uint32_t timeoutMs = 10000) {
        std::unique_lock<std::mutex> g(m);
        // The condition is tested before waiting, so an event that has already happened counts.
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                           [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
    size_t OutSize() {
        std::lock_guard<std::mutex> g(m);
        return out.size();
    }
    // Waits (bounded) until at least n bytes were written; false on time-out.
    bool WaitForOut(size_t n, uint32_t timeoutMs = 10000) {
        std::unique_lock<std::mutex> g(m);
        // out is not emptied between opens, so n counts from the creation of the device.
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return out.size() >= n; });
    }
};

class TTestSender : public TSenderThread {
public:
    TTestSender(TQVLNK* owner, TestDevice* dev, TSendChannel* ch) : TSenderThread(owner, 0, ch), m_dev(dev) {}
    // Joins here because the running thread calls WritePiece and uses m_dev, which would be gone
    // by the time the base destructor ran.
    ~TTestSender() override { Join(); }

protected:
    int32_t WritePiece(const uint8_t* p, int32_t n) override { return m_dev->Write(p, n); }

private:
    TestDevice* m_dev;
};

class TTestReceiver : public TReceiverThread {
public:
    TTestReceiver(TQVLNK* owner, TestDevice* dev, TRecvChannel* ch) : TReceiverThread(owner, 0, ch), m_dev(dev) {}
    ~TTestReceiver() override { Join(); }

protected:
    int32_t ReadPiece(uint8_t* p, int32_t n) override { return m_dev->Read(p, n); }

private:
    TestDevice* m_dev;
};

class TThreadedTestTransport : public TQVLNK {
public:
    // Limit for each of the two waits in Close, so together they can take about 2 seconds.
    static constexpr uint32_t kThreadWaitMs = 1000;

    TThreadedTestTransport() : TQVLNK(IF_LPT, IF_LPT) {}
    ~TThreadedTestTransport() override { Close(); }

    int32_t Open() override {
        if (bOpen) return 1;
        // Opened before the threads start, because a closed device answers them with -1.
        dev.Open();
        // Read only at this point: changing bSynchro on an open transport takes effect at the next
        // Open.
        if (!bSynchro) {
            Send().PrepareForOpen();
            pSendThread = new TTestSender(this, &dev, &Send());
            pSendThread->Resume();
            pRecvThread = new TTestReceiver(this, &dev, &Recv());
            pRecvThread->Resume();
            // Counts pairs of threads: open, close, open gives 2.
            ++nThreadsMade;
        }
        bOpen = true;
        return 1;
    }
    int32_t Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) override {
        if (!bOpen || nLen < 1) {
            if (pWritten) *pWritten = 0;
            return 0;
        }
        // Success here means queued, not yet written to the device.
        if (pSendThread) return Send().Push(pData, nLen, pWritten, pSendThread);
        int32_t w = dev.Write(static_cast<const uint8_t*>(pData), nLen);
        // A short direct write reports its count but fails: 10 bytes with maxPiece 7 give 7
        // written and result 0. A closed device's -1 is reported as 0 bytes.
        if (pWritten) *pWritten = w < 0 ? 0 : w;
        return w == nLen ? 1 : 0;
    }
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override {
        if (!bOpen || nLen < 1) {
            if (pRead) *pRead = 0;
            return 0;
        }
        return Recv().Take(pBuf, nLen, pRead);
    }
    int32_t Close() override {
        if (!bOpen) return 1;
        ClearSend();
        // Has to come before bOpen is cleared, since ClearRecv does nothing on a closed transport.
        if (bClearRecvOnClose) ClearRecv();
        if (pSendThread) {
            // Stop comes before Resume so that a sender asleep on an empty queue wakes to find the
            // request already set.
            pSendThread->Stop();
            pSendThread->Resume();
        }
        if (pRecvThread) pRecvThread->Stop();
        // Both threads have been told to stop by now, so they wind down side by side. Wait can
        // return with the thread still running.
        if (pSendThread) pSendThread->Wait(kThreadWaitMs);
        if (pRecvThread) pRecvThread->Wait(kThreadWaitMs);
        // The destructors below join without a time limit. A write stalled for 5000 ms outlasts
        // the 1000 ms wait and returns early only because the device closes here.
        dev.Close();
        delete pSendThread;
        delete pRecvThread;
        // Write, ClearSend and the resume methods go by these pointers, so they must not keep the
        // deleted threads.
        pSendThread = nullptr;
        pRecvThread = nullptr;
        bOpen = false;
        return 1;
    }
    int32_t ResetDevice() override { return 0; }
    int32_t GetPortInfo(void*) override { return 0; }
    int32_t GetIsOpen() override { return bOpen ? 1 : 0; }
    int32_t GetIsOnLine() override { return -1; }
    intptr_t GetHandle() override { return QV_INVALID_HANDLE; }
    int32_t SetCommSetting(const COMM_SETTING* p) override {
        SetSynchro(p->Synchro);
        return 1;
    }
    void SetSynchro(int32_t b) override { bSynchro = b; }
    int32_t GetSendPending() override { return Send().Pending(); }
    void ClearSend() override { Send().Clear(pSendThread); }
    void ResumeSend() override {
        if (pSendThread) pSendThread->Resume();
    }
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override { return Send().GetBlockSize(); }
    int32_t SetSendBlockSize(int32_t n) override { return Send().SetBlockSize(n); }
    int32_t GetRecvCount() override { return Recv().Count(); }
    void ClearRecv() override {
        if (bOpen) Recv().Clear();
    }
    void ResumeRecv() override {
        if (pRecvThread) pRecvThread->Resume();
    }
    void SuspendRecv() override {}
    int32_t GetRecvBlockSize() override { return Recv().GetBlockSize(); }
    int32_t SetRecvBlockSize(int32_t n) override { return Recv().SetBlockSize(n); }
    int32_t SetNoFlow(int32_t) override { return 0; }

    // Class-wide, as in the real transports.
    static TSendChannel& Send() {
        // Limits, block sizes and leftover bytes survive the transport, so a test has to reset
        // them before it starts.
        static TSendChannel ch;
        return ch;
    }
    static TRecvChannel& Recv() {
        static TRecvChannel ch;
        return ch;
    }

    TestDevice dev;
    // Both threads are owned: made in Open, deleted in Close, and null while closed or
    // synchronous.
    TCommThread* pSendThread = nullptr;
    TCommThread* pRecvThread = nullptr;
    int32_t bSynchro = 0;
    bool bOpen = false;
    // When false, bytes received before a Close can still be read after the next Open.
    bool bClearRecvOnClose = false;
    int nThreadsMade = 0;
};

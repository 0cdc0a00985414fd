// TCommThread: a transport's worker thread. Created suspended; the owner's
// first Resume lets Run start. A sleeping thread (Suspend on itself) wakes on
// Resume; a Resume that arrives while the thread is still deciding to sleep
// is kept, so no wake-up is lost.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class TQVLNK;

class TCommThread {
public:
    TCommThread(TQVLNK* owner, intptr_t device);
    // Ends the thread: sets bTerminate, wakes it and waits until it has
    // really ended (a thread may outlive Wait's time-out inside a device call;
    // its transport closes the device first so that the call returns).
    virtual ~TCommThread();
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

    // Called by the thread on itself: sleeps until the next Resume (or
    // returns at once when one is already pending). Does nothing when
    // called from another thread.
    void Suspend();
    // Starts the thread the first time, wakes it afterwards.
    void Resume();
    // Waits at most ms for Run to return. Always 1.
    int32_t Wait(uint32_t ms);
    void Stop() { bTerminate = 1; }
    void Cancel() { bCancel = 1; }

    bool Terminated() const { return bTerminate.load() != 0; }
    bool Finished() const { return bFinished.load() != 0; }
    bool Suspended() const { return bSuspended.load() != 0; }

    TQVLNK* pOwner;
    intptr_t hDevice;   // device handle or socket the thread works on
    std::atomic<int32_t> bTerminate{0};
    std::atomic<int32_t> bSuspended{1};
    std::atomic<int32_t> bFinished{0};
    std::atomic<int32_t> bCancel{0};
    uint32_t dwExitCode = 0;

    // Stops the thread, wakes it and waits until it has ended. A derived
    // class whose Run uses its own members or calls its overrides (a
    // sender's WritePiece, a receiver's ReadPiece) calls this first in its
    // destructor, before those members and overrides go.
    void Join();

protected:
    virtual void Run() = 0;

private:
    void Entry();

    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_wakePending = false;
    bool m_started = false;
    std::thread m_thread;
};

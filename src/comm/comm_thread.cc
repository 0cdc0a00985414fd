#include "comm/comm_thread.h"

#include <chrono>

TCommThread::TCommThread(TQVLNK* owner, intptr_t device) : pOwner(owner), hDevice(device) {
    // The thread waits for the first Resume before it calls Run, so the
    // derived object is complete by then.
    m_thread = std::thread(&TCommThread::Entry, this);
}

TCommThread::~TCommThread() { Join(); }

void TCommThread::Join() {
    bTerminate = 1;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_wakePending = true;
        m_started = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TCommThread::Entry() {
    {
        // Created suspended: nothing runs before the owner's first Resume.
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait(g, [this] { return m_started; });
        m_wakePending = false;
    }
    if (!bTerminate) Run();
    {
        std::lock_guard<std::mutex> g(m_lock);
        bFinished = 1;
        bTerminate = 1;
    }
    m_cv.notify_all();
}

void TCommThread::Suspend() {
    // Only the thread itself can sleep here; from the caller's thread this
    // would block the caller until the next Resume.
    if (std::this_thread::get_id() != m_thread.get_id()) return;
    std::unique_lock<std::mutex> g(m_lock);
    bSuspended = 1;
    m_cv.wait(g, [this] { return m_wakePending; });
    m_wakePending = false;
    bSuspended = 0;
}

void TCommThread::Resume() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_started = true;
        m_wakePending = true;
        bSuspended = 0;
    }
    m_cv.notify_all();
}

int32_t TCommThread::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> g(m_lock);
    m_cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return bFinished.load() != 0; });
    return 1;
}

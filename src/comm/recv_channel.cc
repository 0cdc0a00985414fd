/*
 * Passes received bytes from a receiver thread to callers through a bounded queue under one mutex.
 * A receiver that finds the queue full registers in HasRoom; Take, Clear and SetLimit call
 * MadeRoom, which resumes it and wakes callers blocked in AppendWaiting. In the other direction,
 * Push wakes those blocked in WaitData.
 */
#include "comm/recv_channel.h"

#include <algorithm>
#include <chrono>

#include "comm/comm_thread.h"
#include "comm/qvlnk.h"
#include "platform/settings.h"

// The header writes the block size as a plain number; this ties it to QV_MAX_RECV_BLOCK, so
// changing one alone fails to build.
static_assert(TRecvChannel::kMaxLimit == INT32_MAX - 2 * QV_MAX_RECV_BLOCK, "room for one more receive block");

TRecvChannel::TRecvChannel() { queue.SetLimit(LimitFromSetting()); }

int32_t TRecvChannel::LimitFromSetting() {
    const long v = qvplatform::GetSettingInt(kLimitSetting, kDefaultLimit);
    // Zero or less means the default, not the minimum, whereas a small positive value is raised:
    // 500 becomes 1024.
    if (v <= 0) return kDefaultLimit;
    return static_cast<int32_t>(std::clamp<long>(v, kMinLimit, kMaxLimit));
}

void TRecvChannel::PrepareForOpen() { SetLimit(LimitFromSetting()); }

void TRecvChannel::SetLimit(int32_t n) {
    std::lock_guard<std::mutex> g(lock);
    queue.SetLimit(std::clamp(n, kMinLimit, kMaxLimit));
    MadeRoom();
}

int32_t TRecvChannel::GetLimit() {
    std::lock_guard<std::mutex> g(lock);
    return queue.GetLimit();
}

// A limit of 0 counts as unbounded. The caller holds the lock.
bool TRecvChannel::Full() const { return queue.GetLimit() != 0 && queue.GetSize() >= queue.GetLimit(); }

void TRecvChannel::MadeRoom() {
    // Taking bytes may not be enough: with limit 1024 and 1500 queued, taking 400 leaves 1100 and
    // wakes nobody.
    if (Full()) return;
    if (pWaiter) {
        // Under the lock: the receiver clears its registration under the same
        // lock before it can end, so the thread is alive here.
        pWaiter->Resume();
        // A registration serves one wake-up; the receiver registers again in HasRoom if it finds
        // the queue full.
        pWaiter = nullptr;
    }
    if (nRoomWaiters > 0) roomCv.notify_all();
}

int32_t TRecvChannel::Take(void* pBuf, int32_t nLen, int32_t* pRead) {
    int32_t got = 0;
    if (nLen > 0 && pBuf) {
        std::lock_guard<std::mutex> g(lock);
        got = queue.Read(pBuf, nLen);
        if (got > 0) MadeRoom();
    }
    if (pRead) *pRead = got;
    // A short read returns 0 yet delivers its bytes: asking for 100 with 60 queued sets the count
    // to 60, so callers must look at pRead.
    return (nLen > 0 && got == nLen) ? 1 : 0;
}

bool TRecvChannel::WaitData(uint32_t ms) {
    std::unique_lock<std::mutex> g(lock);
    if (queue.GetSize() > 0) return true;
    if (ms == 0) return false;
    ++nDataWaiters;
    dataCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return queue.GetSize() > 0; });
    --nDataWaiters;
    return queue.GetSize() > 0;
}

bool TRecvChannel::HasRoom(TCommThread* self) {
    std::lock_guard<std::mutex> g(lock);
    if (!Full()) return true;
    // Test and registration share one lock hold; otherwise room made between them would find no
    // waiter to resume.
    pWaiter = self;
    return false;
}

void TRecvChannel::ForgetWaiter(TCommThread* self) {
    std::lock_guard<std::mutex> g(lock);
    if (pWaiter == self) pWaiter = nullptr;
}

int32_t TRecvChannel::Push(const void* pData, int32_t nLen) {
    const int32_t r = queue.Push(0, pData, nLen);
    if (r == 0) {
        nDropped += static_cast<uint64_t>(nLen);
        return 0;
    }
    if (nDataWaiters > 0) dataCv.notify_all();
    return r;
}

int32_t TRecvChannel::Append(const void* pData, int32_t nLen) {
    if (nLen <= 0 || !pData) return 0;
    std::lock_guard<std::mutex> g(lock);
    return Push(pData, nLen);
}

int32_t TRecvChannel::AppendWaiting(const void* pData, int32_t nLen, uint32_t ms) {
    if (nLen <= 0 || !pData) return 0;
    std::unique_lock<std::mutex> g(lock);
    if (Full()) {
        ++nRoomWaiters;
        roomCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return !Full(); });
        --nRoomWaiters;
    }
    // Tried even after a time-out, so that refused bytes are counted in nDropped.
    return Push(pData, nLen);
}

uint64_t TRecvChannel::TakeDropped() {
    std::lock_guard<std::mutex> g(lock);
    const uint64_t n = nDropped;
    nDropped = 0;
    return n;
}

int32_t TRecvChannel::Count() {
    std::lock_guard<std::mutex> g(lock);
    return queue.GetSize();
}

void TRecvChannel::Clear() {
    std::lock_guard<std::mutex> g(lock);
    queue.Clear();
    MadeRoom();
}

int32_t TRecvChannel::SetBlockSize(int32_t n) {
    if (n < 1 || n > QV_MAX_RECV_BLOCK) return 0;
    std::lock_guard<std::mutex> g(lock);
    nBlockSize = n;
    return 1;
}

int32_t TRecvChannel::GetBlockSize() {
    std::lock_guard<std::mutex> g(lock);
    return nBlockSize;
}

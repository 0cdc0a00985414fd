// TRecvChannel: a transport class's receive queue and its lock. The queue
// is bounded: once it holds its limit the receiver stops reading the device
// (the kernel and the link's flow control hold the rest back) until Read
// has taken bytes out, so a printer that streams can neither grow memory
// nor lose what it sent. A caller waiting for bytes wakes when they land.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "comm/byte_queue.h"

class TCommThread;

class TRecvChannel {
public:
    // Bytes a receive queue holds before its receiver stops reading (it may
    // pass the limit by the one block it was reading).
    static constexpr int32_t kDefaultLimit = 4194304;
    static constexpr int32_t kMinLimit = 1024;
    // Leaves room for the block that may pass the limit.
    static constexpr int32_t kMaxLimit = INT32_MAX - 2 * 65540;
    // The setting that replaces the default limit, in bytes.
    static constexpr const char* kLimitSetting = "QVLNK_RECV_QUEUE_LIMIT";

    TRecvChannel();

    // Read's queue path: up to nLen bytes without waiting. Count behind
    // pRead (may be null); 1 only when all nLen were delivered.
    int32_t Take(void* pBuf, int32_t nLen, int32_t* pRead);
    // Caller side: waits up to ms until bytes are queued; true when some are.
    bool WaitData(uint32_t ms);

    // Receiver side: true while the queue is below its limit. When it is
    // full: false, and `self` (may be null) is resumed as soon as Take or
    // Clear makes room; the receiver then sleeps in its Suspend.
    bool HasRoom(TCommThread* self);
    // Receiver side: drops the wake-up registration of `self` (after waking
    // and before the thread ends), so no Resume reaches a finished thread.
    void ForgetWaiter(TCommThread* self);
    // Receiver side: appends one device read as one chunk. nLen when
    // queued, 0 when refused (full, or no memory; counted in Dropped).
    int32_t Append(const void* pData, int32_t nLen);
    // For bytes delivered on a thread that cannot be held back for long (a
    // middleware callback): waits up to ms for room, then appends.
    int32_t AppendWaiting(const void* pData, int32_t nLen, uint32_t ms);
    // Bytes refused since the last call (and resets the count).
    uint64_t TakeDropped();

    int32_t Count();
    void Clear();
    // Block size: 1..65540 accepted, else 0.
    int32_t SetBlockSize(int32_t n);
    int32_t GetBlockSize();
    void SetDefaultBlockSize(int32_t n) { nBlockSize = n; }
    // The open step: the limit from the setting (default kDefaultLimit).
    void PrepareForOpen();
    // Limit in bytes, clamped to kMinLimit..kMaxLimit.
    void SetLimit(int32_t n);
    int32_t GetLimit();
    // The limit the setting asks for (clamped), or the default.
    static int32_t LimitFromSetting();

private:
    bool Full() const;
    // Under the lock, after bytes left the queue.
    void MadeRoom();
    // Under the lock: queues one chunk, or counts it dropped; wakes WaitData.
    int32_t Push(const void* pData, int32_t nLen);

    std::mutex lock;
    std::condition_variable dataCv;
    std::condition_variable roomCv;
    TByteQueue queue;
    int32_t nBlockSize = 1024;
    TCommThread* pWaiter = nullptr;
    int32_t nDataWaiters = 0;
    int32_t nRoomWaiters = 0;
    uint64_t nDropped = 0;
};

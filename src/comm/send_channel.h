// TSendChannel: a transport class's send queue, its lock and its sender's
// staging buffer - class-wide state, one per transport class.
#pragma once
#include <cstdint>
#include <mutex>

#include "comm/byte_queue.h"

class TCommThread;

class TSendChannel {
public:
    static constexpr int32_t kStagingSize = 65536;

    // Write's queue path: copies the block into the queue under the lock and
    // wakes the sender. Count behind pWritten (may be null): bytes accepted.
    // 1 only when all nLen bytes were accepted.
    int32_t Push(const void* pData, int32_t nLen, int32_t* pWritten, TCommThread* sender);
    // Queued plus in flight (nSize + nLastRead), under the lock.
    int32_t Pending();
    // Empties the queue and tells the sender to abandon its current chunk.
    void Clear(TCommThread* sender);
    // Block size: 1..65536 accepted (limit set to 4 MiB), else 0.
    int32_t SetBlockSize(int32_t n);
    int32_t GetBlockSize();
    // The open step of every threaded transport: limit the queue to 4 MiB.
    void PrepareForOpen();

    // Sender side: takes up to n bytes into the staging buffer (0 = empty)
    // and clears the sender's stale bCancel.
    int32_t TakeChunk(int32_t n, TCommThread* sender = nullptr);
    int32_t ChunkCount();
    // Sender side: marks the chunk written (nLastRead 0) and clears bCancel.
    void ChunkDone(TCommThread* sender);

    uint8_t* Staging() { return staging; }
    std::mutex& Lock() { return lock; }
    TByteQueue& Queue() { return queue; }

private:
    std::mutex lock;
    TByteQueue queue;
    int32_t nBlockSize = 1024;
    uint8_t staging[kStagingSize];
};

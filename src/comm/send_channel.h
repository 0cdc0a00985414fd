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

    // What a device write answers when the device or connection failed for
    // good (a reset or broken connection, a device gone): nothing more can
    // go, and the channel is broken until the next open.
    static constexpr int32_t kWriteFailed = -2;

    // Write's queue path: copies the block into the queue under the lock and
    // wakes the sender. Count behind pWritten (may be null): bytes accepted.
    // 1 only when all nLen bytes were accepted. A broken channel accepts
    // nothing.
    int32_t Push(const void* pData, int32_t nLen, int32_t* pWritten, TCommThread* sender);
    // A device call that writes without waiting: the count written (1..n),
    // -1 when nothing went now (no room), or kWriteFailed.
    using WriteNowFn = int32_t (*)(intptr_t device, const void* p, int32_t n);
    // Push with a short cut: when nothing is queued and the sender is not
    // writing a chunk, the bytes go straight to the device on the caller's
    // thread, in block-sized pieces, under the send lock (so no other Write
    // and no chunk of the sender can come between); whatever writeNow does
    // not take is queued for the sender as Push queues it. Same counts and
    // result as Push; the caller never waits for the device. A writeNow that
    // fails breaks the channel: nothing of the block is queued, and
    // *pFailedNow (may be null) is set so that the caller tells the reason
    // the device call left.
    int32_t PushOrWrite(const void* pData, int32_t nLen, int32_t* pWritten, TCommThread* sender, WriteNowFn writeNow,
                        intptr_t device, bool* pFailedNow = nullptr);
    // The device failed for good (the sender's or a direct write): later
    // pushes are refused until PrepareForOpen; what is queued stays counted
    // in Pending, since it will never go out.
    void Break();
    bool Broken();
    // Bytes handed to the device since PrepareForOpen (direct writes and
    // the sender's); the sender adds its own with CountWritten.
    int64_t DeviceBytes();
    void CountWritten(int32_t n);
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
    // A chunk taken by the sender and not yet finished (ClearSend empties the
    // queue but cannot stop a device call that is under way).
    bool bChunkInFlight = false;
    bool bBroken = false;
    int64_t nDeviceBytes = 0;
    uint8_t staging[kStagingSize];
};

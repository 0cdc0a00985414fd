/*
 * Passes outgoing bytes to the device in order, either written at once on the caller's thread or
 * queued for a sender thread. The sender stages a piece with TakeChunk and reports back with
 * ChunkDone; until then the chunk counts as in flight and blocks direct writes. One lock guards
 * the queue, the flags and the byte count. A failure sticks, refusing new bytes, until
 * PrepareForOpen resets it.
 */
#include "comm/send_channel.h"

#include <algorithm>

#include "comm/comm_thread.h"
#include "comm/qvlnk.h"

int32_t TSendChannel::Push(const void* pData, int32_t nLen, int32_t* pWritten, TCommThread* sender) {
    int32_t accepted = 0;
    if (nLen > 0 && pData) {
        std::lock_guard<std::mutex> g(lock);
        if (!bBroken) accepted = queue.Push(0, pData, nLen);
    }
    if (pWritten) *pWritten = accepted;
    // Resumed after the lock is released, so the woken sender need not wait for this caller.
    if (accepted > 0 && sender) sender->Resume();
    return (nLen > 0 && accepted == nLen) ? 1 : 0;
}

int32_t TSendChannel::PushOrWrite(const void* pData, int32_t nLen, int32_t* pWritten, TCommThread* sender,
                                  WriteNowFn writeNow, intptr_t device, bool* pFailedNow) {
    if (pFailedNow) *pFailedNow = false;
    if (nLen <= 0 || !pData || !writeNow) return Push(pData, nLen, pWritten, sender);
    const auto* p = static_cast<const uint8_t*>(pData);
    int32_t sent = 0;
    int32_t queued = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        // A direct write is allowed only with nothing queued or staged; otherwise these bytes
        // would overtake earlier ones.
        if (!bBroken && queue.GetSize() == 0 && queue.GetCount() == 0 && !bChunkInFlight) {
            while (sent < nLen) {
                const int32_t piece = std::min(nLen - sent, nBlockSize);
                const int32_t w = writeNow(device, p + sent, piece);
                if (w == kWriteFailed) {
                    // A broken connection is no full socket: queueing the
                    // rest would report bytes as taken that never go out.
                    bBroken = true;
                    if (pFailedNow) *pFailedNow = true;
                    break;
                }
                if (w > 0) sent += std::min(w, piece);
                // A short write means the device takes no more now. With 3000 bytes and 1024-byte
                // blocks, writes of 1024 and 500 leave sent at 1524, and the other 1476 go to the
                // queue.
                if (w < piece) break;
            }
        }
        // Also counts what went out before a failure in the same call.
        nDeviceBytes += sent;
        if (sent < nLen && !bBroken) queued = queue.Push(0, p + sent, nLen - sent);
    }
    const int32_t accepted = sent + queued;
    if (pWritten) *pWritten = accepted;
    if (queued > 0 && sender) sender->Resume();
    return accepted == nLen ? 1 : 0;
}

int32_t TSendChannel::Pending() {
    std::lock_guard<std::mutex> g(lock);
    // Includes the staged chunk, which has left the queue but is pending until ChunkDone.
    return queue.GetSize() + queue.GetLastRead();
}

void TSendChannel::Break() {
    std::lock_guard<std::mutex> g(lock);
    bBroken = true;
}

bool TSendChannel::Broken() {
    std::lock_guard<std::mutex> g(lock);
    return bBroken;
}

int64_t TSendChannel::DeviceBytes() {
    std::lock_guard<std::mutex> g(lock);
    return nDeviceBytes;
}

void TSendChannel::CountWritten(int32_t n) {
    // Zero or negative write results must not lower the count.
    if (n <= 0) return;
    std::lock_guard<std::mutex> g(lock);
    nDeviceBytes += n;
}

void TSendChannel::Clear(TCommThread* sender) {
    std::lock_guard<std::mutex> g(lock);
    queue.Clear();
    // Cancelled under the lock, so this cannot interleave with the resets of bCancel in TakeChunk
    // and ChunkDone.
    if (sender) sender->Cancel();
}

int32_t TSendChannel::SetBlockSize(int32_t n) {
    if (n < 1 || n > QV_MAX_SEND_BLOCK) return 0;
    std::lock_guard<std::mutex> g(lock);
    queue.SetLimit(std::max(2 * n, QV_SEND_QUEUE_LIMIT));
    nBlockSize = n;
    return 1;
}

int32_t TSendChannel::GetBlockSize() {
    std::lock_guard<std::mutex> g(lock);
    return nBlockSize;
}

void TSendChannel::PrepareForOpen() {
    std::lock_guard<std::mutex> g(lock);
    queue.SetLimit(QV_SEND_QUEUE_LIMIT);
    // The previous connection's sender has ended (it may have stopped in
    // the middle of a chunk), and its failure went with it.
    bChunkInFlight = false;
    bBroken = false;
    nDeviceBytes = 0;
}

int32_t TSendChannel::TakeChunk(int32_t n, TCommThread* sender) {
    std::lock_guard<std::mutex> g(lock);
    // A ClearSend that found no chunk in flight must not cancel the next one:
    // whatever is queued now was pushed after it.
    if (sender) sender->bCancel = 0;
    const int32_t staged = queue.Read(staging, std::clamp(n, 0, kStagingSize));
    // Set under the same lock as the read, so PushOrWrite cannot find the queue empty while this
    // chunk is still unsent.
    if (staged > 0) bChunkInFlight = true;
    return staged;
}

int32_t TSendChannel::ChunkCount() {
    std::lock_guard<std::mutex> g(lock);
    return queue.GetCount();
}

void TSendChannel::ChunkDone(TCommThread* sender) {
    std::lock_guard<std::mutex> g(lock);
    queue.SetLastRead(0);
    bChunkInFlight = false;
    if (sender) sender->bCancel = 0;
}

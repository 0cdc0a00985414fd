#include "comm/send_channel.h"

#include <algorithm>

#include "comm/comm_thread.h"
#include "comm/qvlnk.h"

int32_t TSendChannel::Push(const void* pData, int32_t nLen, int32_t* pWritten, TCommThread* sender) {
    int32_t accepted = 0;
    if (nLen > 0 && pData) {
        std::lock_guard<std::mutex> g(lock);
        accepted = queue.Push(0, pData, nLen);
    }
    if (pWritten) *pWritten = accepted;
    if (accepted > 0 && sender) sender->Resume();
    return (nLen > 0 && accepted == nLen) ? 1 : 0;
}

int32_t TSendChannel::Pending() {
    std::lock_guard<std::mutex> g(lock);
    return queue.GetSize() + queue.GetLastRead();
}

void TSendChannel::Clear(TCommThread* sender) {
    std::lock_guard<std::mutex> g(lock);
    queue.Clear();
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
}

int32_t TSendChannel::TakeChunk(int32_t n, TCommThread* sender) {
    std::lock_guard<std::mutex> g(lock);
    // A ClearSend that found no chunk in flight must not cancel the next one:
    // whatever is queued now was pushed after it.
    if (sender) sender->bCancel = 0;
    return queue.Read(staging, std::clamp(n, 0, kStagingSize));
}

int32_t TSendChannel::ChunkCount() {
    std::lock_guard<std::mutex> g(lock);
    return queue.GetCount();
}

void TSendChannel::ChunkDone(TCommThread* sender) {
    std::lock_guard<std::mutex> g(lock);
    queue.SetLastRead(0);
    if (sender) sender->bCancel = 0;
}

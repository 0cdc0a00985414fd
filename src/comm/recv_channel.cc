#include "comm/recv_channel.h"

#include "comm/qvlnk.h"

int32_t TRecvChannel::Take(void* pBuf, int32_t nLen, int32_t* pRead) {
    int32_t got = 0;
    if (nLen > 0 && pBuf) {
        std::lock_guard<std::mutex> g(lock);
        got = queue.Read(pBuf, nLen);
    }
    if (pRead) *pRead = got;
    return (nLen > 0 && got == nLen) ? 1 : 0;
}

void TRecvChannel::Append(const void* pData, int32_t nLen) {
    if (nLen <= 0) return;
    std::lock_guard<std::mutex> g(lock);
    queue.Push(0, pData, nLen);
}

int32_t TRecvChannel::Count() {
    std::lock_guard<std::mutex> g(lock);
    return queue.GetSize();
}

void TRecvChannel::Clear() {
    std::lock_guard<std::mutex> g(lock);
    queue.Clear();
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

// TByteQueue: FIFO of separately allocated chunks between a transport's
// caller and its worker threads. No lock of its own: the owner's lock for
// the queue guards every call.
#pragma once
#include <cstdint>

struct QUEUE_CHUNK {
    int32_t nTag;
    uint8_t* pData;
    int32_t nLen;
    int32_t nPos;
    QUEUE_CHUNK* pNext;
};

class TByteQueue {
public:
    TByteQueue() = default;
    ~TByteQueue();
    TByteQueue(const TByteQueue&) = delete;
    TByteQueue& operator=(const TByteQueue&) = delete;

    // Appends a copy of the block as one chunk. nLen when appended, 0 when the
    // bytes already queued reach the limit (a block is accepted whole below it)
    // or when the byte count would pass INT32_MAX.
    int32_t Push(int32_t nTag, const void* pData, int32_t nLen);
    // Copies up to nMax bytes out in order; records the amount in nLastRead.
    int32_t Read(void* pBuf, int32_t nMax);
    // Frees every chunk; the limit stays.
    void Clear();
    // 0 for a negative n, else sets the limit (0 = none) and returns 1.
    int32_t SetLimit(int32_t n);
    int32_t GetSize() const { return nSize; }
    int32_t GetCount() const { return nCount; }
    int32_t GetLimit() const { return nLimit; }
    int32_t GetLastRead() const { return nLastRead; }
    void SetLastRead(int32_t n) { nLastRead = n; }

private:
    QUEUE_CHUNK* pHead = nullptr;
    QUEUE_CHUNK* pTail = nullptr;
    int32_t nSize = 0;
    int32_t nCount = 0;
    int32_t nLimit = 0;
    int32_t nLastRead = 0;
};

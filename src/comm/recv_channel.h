// TRecvChannel: a transport class's receive queue and its lock.
#pragma once
#include <cstdint>
#include <mutex>

#include "comm/byte_queue.h"

class TRecvChannel {
public:
    // Read's queue path: up to nLen bytes without waiting. Count behind
    // pRead (may be null); 1 only when all nLen were delivered.
    int32_t Take(void* pBuf, int32_t nLen, int32_t* pRead);
    // Receiver side: appends one device read as one chunk.
    void Append(const void* pData, int32_t nLen);
    int32_t Count();
    void Clear();
    // Block size: 1..65540 accepted, else 0.
    int32_t SetBlockSize(int32_t n);
    int32_t GetBlockSize();
    void SetDefaultBlockSize(int32_t n) { nBlockSize = n; }

private:
    std::mutex lock;
    TByteQueue queue;
    int32_t nBlockSize = 1024;
};

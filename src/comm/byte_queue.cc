/*
 * Holds bytes as a linked list of heap chunks: Push copies a block onto the tail, Read drains from
 * the head and frees each chunk it empties. pTail has meaning only while pHead is set, and nSize
 * counts the unread bytes.
 */
#include "comm/byte_queue.h"

#include <cstdint>
#include <cstring>
#include <new>

TByteQueue::~TByteQueue() { Clear(); }

int32_t TByteQueue::Push(int32_t nTag, const void* pData, int32_t nLen) {
    // Tested before the block is added: with limit 100 and 99 bytes queued, a 50-byte block still
    // goes in, and the next is refused at 149.
    if (nLimit != 0 && nSize >= nLimit) return 0;
    if (nLen < 0 || (nLen > 0 && !pData)) return 0;
    // The 32-bit count of queued bytes never wraps: a block it cannot hold is refused.
    if (nLen > INT32_MAX - nSize) return 0;
    // Both allocations come before any change to the list, so a failed Push leaves the queue as it
    // was.
    QUEUE_CHUNK* c = new (std::nothrow) QUEUE_CHUNK{nTag, nullptr, nLen, 0, nullptr};
    if (!c) return 0;
    if (nLen > 0) {
        c->pData = new (std::nothrow) uint8_t[nLen];
        if (!c->pData) {
            delete c;
            return 0;
        }
        std::memcpy(c->pData, pData, nLen);
    }
    if (pHead)
        pTail->pNext = c;
    else
        pHead = c;
    pTail = c;
    nSize += nLen;
    nCount += 1;
    return nLen;
}

int32_t TByteQueue::Read(void* pBuf, int32_t nMax) {
    if (!pHead || nMax <= 0) {
        nLastRead = 0;
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(pBuf);
    int32_t copied = 0;
    while (pHead) {
        int32_t avail = pHead->nLen - pHead->nPos;
        // Chunks of 4 and 6 bytes read with nMax 7: the first is freed, the second gives 3 bytes,
        // its nPos becomes 3 and nSize falls from 10 to 3.
        if (avail > nMax - copied) {
            int32_t part = nMax - copied;
            std::memcpy(out + copied, pHead->pData + pHead->nPos, part);
            pHead->nPos += part;
            nLastRead = nMax;
            nSize -= nMax;
            return nMax;
        }
        if (avail > 0) std::memcpy(out + copied, pHead->pData + pHead->nPos, avail);
        copied += avail;
        QUEUE_CHUNK* next = pHead->pNext;
        delete[] pHead->pData;
        delete pHead;
        pHead = next;
        nCount -= 1;
    }
    pTail = nullptr;
    nLastRead = copied;
    nSize -= copied;
    return copied;
}

void TByteQueue::Clear() {
    while (pHead) {
        QUEUE_CHUNK* next = pHead->pNext;
        delete[] pHead->pData;
        delete pHead;
        pHead = next;
    }
    pTail = nullptr;
    nSize = 0;
    nCount = 0;
    nLastRead = 0;
}

int32_t TByteQueue::SetLimit(int32_t n) {
    if (n < 0) return 0;
    nLimit = n;
    return 1;
}

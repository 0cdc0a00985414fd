// An in-memory transport for tests: the bytes the host writes are kept, the
// bytes a test queued (as a printer's replies) are read back, and every
// other slot does nothing. The base of the tests' scripted and recording
// transports, which add their hooks and their log.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "comm/qvlnk.h"

class TMemoryTransport : public TQVLNK {
public:
    TMemoryTransport(int32_t index, int32_t kind) : TQVLNK(index, kind) {}

    int32_t Open() override {
        bOpen = true;
        return 1;
    }
    int32_t Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) override {
        return Accept(pData, nLen, pWritten);
    }
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override { return Deliver(pBuf, nLen, pRead); }
    int32_t Close() override {
        bOpen = false;
        return 1;
    }
    int32_t ResetDevice() override { return 1; }
    int32_t GetPortInfo(void*) override { return 0; }
    int32_t GetIsOpen() override { return bOpen ? 1 : 0; }
    int32_t GetIsOnLine() override { return 1; }
    intptr_t GetHandle() override { return QV_INVALID_HANDLE; }
    int32_t SetCommSetting(const COMM_SETTING*) override { return 1; }
    void SetSynchro(int32_t) override {}
    int32_t GetSendPending() override { return 0; }
    void ClearSend() override {}
    void ResumeSend() override {}
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override { return QV_DEFAULT_SEND_BLOCK; }
    int32_t SetSendBlockSize(int32_t) override { return 0; }
    int32_t GetRecvCount() override { return static_cast<int32_t>(toRead.size()); }
    void ClearRecv() override {}
    void ResumeRecv() override {}
    void SuspendRecv() override {}
    int32_t GetRecvBlockSize() override { return QV_DEFAULT_SEND_BLOCK; }
    int32_t SetRecvBlockSize(int32_t) override { return 0; }
    int32_t SetNoFlow(int32_t) override { return 1; }

    void Queue(const std::vector<uint8_t>& bytes) { toRead.insert(toRead.end(), bytes.begin(), bytes.end()); }

    bool bOpen = false;
    int32_t nAcceptLimit = -1;   // >= 0: Write takes at most this many bytes
    std::vector<uint8_t> written;
    std::deque<uint8_t> toRead;

protected:
    // Write's work: keeps what an open transport takes (up to the limit).
    int32_t Accept(const void* pData, int32_t nLen, int32_t* pWritten) {
        int32_t n = (!bOpen || nLen < 1) ? 0 : nLen;
        if (nAcceptLimit >= 0 && n > nAcceptLimit) n = nAcceptLimit;
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        if (n > 0) written.insert(written.end(), p, p + n);
        if (pWritten) *pWritten = n;
        return n == nLen && n > 0 ? 1 : 0;
    }
    // Read's work: hands out what is queued, without waiting.
    int32_t Deliver(void* pBuf, int32_t nLen, int32_t* pRead) {
        int32_t n = 0;
        uint8_t* out = static_cast<uint8_t*>(pBuf);
        while (bOpen && n < nLen && !toRead.empty()) {
            out[n++] = toRead.front();
            toRead.pop_front();
        }
        if (pRead) *pRead = n;
        return n == nLen && n > 0 ? 1 : 0;
    }
};

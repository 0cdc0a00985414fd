// An in-memory serial transport for the reader tests and fuzz drivers:
// installed through PortSetFactory for IF_COM, it hands out the bytes a
// test queued (as a printer's replies) and records what the host wrote.
// Optionally a PrinterModel answers the writes instead (the simulated
// printer without a pty).
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "comm/port_table.h"
#include "comm/qvlnk.h"

namespace qvsim {
class PrinterModel;
}

class TScriptTransport : public TQVLNK {
public:
    TScriptTransport(int32_t index, int32_t kind) : TQVLNK(index, kind) {}

    int32_t Open() override {
        bOpen = true;
        return 1;
    }
    int32_t Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) override {
        int32_t n = (!bOpen || nLen < 1) ? 0 : nLen;
        if (nAcceptLimit >= 0 && n > nAcceptLimit) n = nAcceptLimit;
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        if (n > 0) written.insert(written.end(), p, p + n);
        if (n > 0 && pfnOnWrite) pfnOnWrite(pOwner, p, static_cast<size_t>(n));
        if (pWritten) *pWritten = n;
        return n == nLen && n > 0 ? 1 : 0;
    }
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override {
        if (pfnFill) pfnFill(pOwner, this);
        int32_t n = 0;
        uint8_t* out = static_cast<uint8_t*>(pBuf);
        while (bOpen && n < nLen && !toRead.empty()) {
            out[n++] = toRead.front();
            toRead.pop_front();
        }
        if (pRead) *pRead = n;
        return n == nLen && n > 0 ? 1 : 0;
    }
    int32_t Close() override {
        bOpen = false;
        return 1;
    }
    int32_t ResetDevice() override { return 1; }
    int32_t GetPortInfo(void*) override { return 0; }
    int32_t GetIsOpen() override { return bOpen ? 1 : 0; }
    int32_t GetIsOnLine() override { return 1; }
    intptr_t GetHandle() override { return QV_INVALID_HANDLE; }
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override {
        if (pSetting) lastSetting = *pSetting;
        ++nSetCommSetting;
        return 1;
    }
    void SetSynchro(int32_t) override {}
    int32_t GetSendPending() override { return 0; }
    void ClearSend() override {}
    void ResumeSend() override {}
    void SuspendSend() override {}
    int32_t GetSendBlockSize() override { return QV_DEFAULT_SEND_BLOCK; }
    int32_t SetSendBlockSize(int32_t) override { return 0; }
    int32_t GetRecvCount() override { return static_cast<int32_t>(toRead.size()); }
    void ClearRecv() override { toRead.clear(); }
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
    COMM_SETTING lastSetting{};
    int32_t nSetCommSetting = 0;
    // Hooks for a printer behind the transport.
    void* pOwner = nullptr;
    void (*pfnOnWrite)(void* owner, const uint8_t* p, size_t n) = nullptr;
    void (*pfnFill)(void* owner, TScriptTransport* self) = nullptr;

    // Only IF_COM gets a transport; the other kinds stay empty.
    static TQVLNK* Make(int32_t kind, int32_t index) {
        return kind == IF_COM ? new TScriptTransport(index, kind) : nullptr;
    }
    static TScriptTransport* Get() { return dynamic_cast<TScriptTransport*>(PortGet(IF_COM)); }
};

// Installs the transport for a scope (before the manager is built).
struct ScriptFactoryScope {
    ScriptFactoryScope() { PortSetFactory(&TScriptTransport::Make); }
    ~ScriptFactoryScope() { PortSetFactory(nullptr); }
    ScriptFactoryScope(const ScriptFactoryScope&) = delete;
    ScriptFactoryScope& operator=(const ScriptFactoryScope&) = delete;
};

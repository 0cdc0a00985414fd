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

#include "comm/classic_ports.h"
#include "comm/qvlnk.h"
#include "../comm/memory_transport.h"

namespace qvsim {
class PrinterModel;
}

class TScriptTransport : public TMemoryTransport {
public:
    TScriptTransport(int32_t index, int32_t kind) : TMemoryTransport(index, kind) {}

    int32_t Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) override {
        int32_t n = 0;
        int32_t r = Accept(pData, nLen, &n);
        if (n > 0 && pfnOnWrite) pfnOnWrite(pOwner, static_cast<const uint8_t*>(pData), static_cast<size_t>(n));
        if (pWritten) *pWritten = n;
        return r;
    }
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override {
        if (pfnFill) pfnFill(pOwner, this);
        return Deliver(pBuf, nLen, pRead);
    }
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override {
        if (pSetting) {
            lastSetting = *pSetting;
            settings.push_back(*pSetting);
        }
        ++nSetCommSetting;
        return 1;
    }
    void ClearRecv() override { toRead.clear(); }

    COMM_SETTING lastSetting{};
    // Every setting handed over, in order.
    std::vector<COMM_SETTING> settings;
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

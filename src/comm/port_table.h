// The port table: one transport object per interface kind, shared by every
// communication manager of one engine context (comm/engine_context.h) alive
// at once, and the event pump that stands in for the two hidden event
// windows (the classic exports' table only).
#pragma once
#include <atomic>
#include <cstdint>

#include "qvlnkapi.h"

class TQVLNK;

constexpr int32_t MAX_PORT = 256;
constexpr int32_t QV_KIND_COUNT = 9;

// Builds the transport object of `kind` for `index`; null for a kind it
// does not build.
using TransportFactory = TQVLNK* (*)(int32_t kind, int32_t index);

class TPortTable {
public:
    // onlyKind < 0: every kind, with the event pump (the classic exports'
    // table). Else only transports of that kind are ever made (a handle's
    // table; the others stay empty and their operations answer -1).
    TPortTable(int32_t onlyKind, TransportFactory factory) : nOnlyKind(onlyKind), m_factory(factory) {}
    ~TPortTable();
    TPortTable(const TPortTable&) = delete;
    TPortTable& operator=(const TPortTable&) = delete;

    // Tests put a factory of their own in front; null restores the one the
    // table was made with.
    void SetFactory(TransportFactory factory) { m_override.store(factory); }
    void InstallFactory(TransportFactory factory) { m_factory.store(factory); }
    TransportFactory Factory() const {
        TransportFactory f = m_override.load();
        return f ? f : m_factory.load();
    }

    // Set up (only at counter 0): stores the module, empties the table, and
    // for the classic table creates the event pump owned by the calling
    // thread.
    void Init(void* hModule);
    // Tear down (only at counter 0): deletes what is left, destroys the pump.
    void Term();
    // Kind k at index k: k on success, -1 when refused (the counter still rises).
    int32_t Create(int32_t kind);
    // -1 outside 0..255, else 1; deletes only when the counter falls below 9.
    int32_t Delete(int32_t index);
    // True while the table is set up (a handle's always is).
    bool IsSetUp() const;

    // Forwarding: -1 for an index outside 0..255 or an empty entry (counts of
    // Write/Read cleared), else the slot's result.
    int32_t Open(int32_t index);
    int32_t Write(int32_t index, int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten);
    int32_t Read(int32_t index, void* pBuf, int32_t nLen, int32_t* pRead);
    int32_t Close(int32_t index);
    int32_t ResetDevice(int32_t index);
    int32_t GetPortInfo(int32_t index, void* pInfo);
    int32_t GetIsOpen(int32_t index);
    int32_t GetIsOnLine(int32_t index);
    int32_t SetCommSetting(int32_t index, const COMM_SETTING* pSetting);
    int32_t SetNoFlow(int32_t index, int32_t bNoFlow);
    int32_t Terminate(int32_t index);
    // The entry at index, or null.
    TQVLNK* Get(int32_t index) const;

    const int32_t nOnlyKind;
    TQVLNK* entries[MAX_PORT] = {};
    int32_t nRef = 0;   // create requests minus delete requests

private:
    bool Classic() const { return nOnlyKind < 0; }
    TQVLNK* MakeTransport(int32_t kind);

    // Atomic: the entries install the factory again at each call, from any
    // thread, while other tables are being made.
    std::atomic<TransportFactory> m_factory;
    std::atomic<TransportFactory> m_override{nullptr};
    void* m_hModule = nullptr;
};

// The factory of the real transport classes, installed by the library's
// entry layer (src/api) so that this layer never names the transports; the
// tables made afterwards (the handles') get it too. Without one the
// entries stay empty. The classic table under the Parts' names:
// comm/classic_ports.h.
void PortInstallFactory(TransportFactory factory);
TransportFactory PortInstalledFactory();

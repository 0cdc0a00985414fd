#include "comm/classic_ports.h"

#include "comm/engine_context.h"
#include "comm/qvlnk.h"
#include "platform/event_pump.h"

namespace {
// Installed again by every entry that makes a manager, from any thread.
std::atomic<TransportFactory> g_installed{nullptr};
}  // namespace

TQVLNK* (&g_PortTable)[MAX_PORT] = ClassicContext().Ports.entries;
int32_t& g_nPortRef = ClassicContext().Ports.nRef;

TPortTable::~TPortTable() {
    for (TQVLNK*& p : entries) {
        delete p;
        p = nullptr;
    }
}

TQVLNK* TPortTable::MakeTransport(int32_t kind) {
    TransportFactory f = Factory();
    try {
        return f ? f(kind, kind) : nullptr;
    } catch (...) {
        // An allocation failure leaves the entry empty.
        return nullptr;
    }
}

void TPortTable::Init(void* hModule) {
    // A handle's table is set up by its owner; it has no event pump.
    if (!Classic() || nRef != 0) return;
    m_hModule = hModule;
    for (TQVLNK*& p : entries) p = nullptr;
    // The two event windows: one pump, two handler slots (USB, TCP).
    qvplatform::EventPumpCreate();
}

void TPortTable::Term() {
    if (!Classic() || nRef != 0) return;
    for (TQVLNK*& p : entries) {
        delete p;
        p = nullptr;
    }
    qvplatform::EventPumpDestroy();
}

bool TPortTable::IsSetUp() const { return !Classic() || qvplatform::EventPumpExists() != 0; }

int32_t TPortTable::Create(int32_t kind) {
    nRef += 1;
    if (nRef > QV_KIND_COUNT || kind < 0 || kind >= QV_KIND_COUNT || entries[kind]) return -1;
    if (!Classic() && kind != nOnlyKind) return -1;
    entries[kind] = MakeTransport(kind);
    return kind;
}

int32_t TPortTable::Delete(int32_t index) {
    if (index < 0 || index >= MAX_PORT) return -1;
    nRef -= 1;
    if (nRef >= QV_KIND_COUNT) return 1;
    delete entries[index];
    entries[index] = nullptr;
    return 1;
}

TQVLNK* TPortTable::Get(int32_t index) const { return index >= 0 && index < MAX_PORT ? entries[index] : nullptr; }

int32_t TPortTable::Open(int32_t index) {
    TQVLNK* p = Get(index);
    return p ? p->Open() : -1;
}

int32_t TPortTable::Write(int32_t index, int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) {
    TQVLNK* p = Get(index);
    if (!p) {
        if (pWritten) *pWritten = 0;
        return -1;
    }
    return p->Write(nTag, pData, nLen, pWritten);
}

int32_t TPortTable::Read(int32_t index, void* pBuf, int32_t nLen, int32_t* pRead) {
    TQVLNK* p = Get(index);
    if (!p) {
        if (pRead) *pRead = 0;
        return -1;
    }
    return p->Read(pBuf, nLen, pRead);
}

int32_t TPortTable::Close(int32_t index) {
    TQVLNK* p = Get(index);
    return p ? p->Close() : -1;
}

int32_t TPortTable::ResetDevice(int32_t index) {
    TQVLNK* p = Get(index);
    return p ? p->ResetDevice() : -1;
}

int32_t TPortTable::GetPortInfo(int32_t index, void* pInfo) {
    TQVLNK* p = Get(index);
    return p ? p->GetPortInfo(pInfo) : -1;
}

int32_t TPortTable::GetIsOpen(int32_t index) {
    TQVLNK* p = Get(index);
    return p ? p->GetIsOpen() : -1;
}

int32_t TPortTable::GetIsOnLine(int32_t index) {
    TQVLNK* p = Get(index);
    return p ? p->GetIsOnLine() : -1;
}

int32_t TPortTable::SetCommSetting(int32_t index, const COMM_SETTING* pSetting) {
    TQVLNK* p = Get(index);
    return p ? p->SetCommSetting(pSetting) : -1;
}

int32_t TPortTable::SetNoFlow(int32_t index, int32_t bNoFlow) {
    TQVLNK* p = Get(index);
    return p ? p->SetNoFlow(bNoFlow) : -1;
}

int32_t TPortTable::Terminate(int32_t index) {
    TQVLNK* p = Get(index);
    return p ? p->Terminate() : -1;
}

// The classic table under the Parts' names.
namespace {
TPortTable& Classic() { return ClassicContext().Ports; }
}  // namespace

void PortInstallFactory(TransportFactory factory) {
    g_installed.store(factory);
    Classic().InstallFactory(factory);
}
TransportFactory PortInstalledFactory() { return g_installed.load(); }
void PortSetFactory(TransportFactory factory) { Classic().SetFactory(factory); }

void PortTableInit(void* hModule) { Classic().Init(hModule); }
void PortTableTerm() { Classic().Term(); }
int32_t PortCreate(int32_t kind) { return Classic().Create(kind); }
int32_t PortDelete(int32_t index) { return Classic().Delete(index); }
bool PortTableIsSetUp() { return Classic().IsSetUp(); }
TQVLNK* PortGet(int32_t index) { return Classic().Get(index); }
int32_t PortOpen(int32_t index) { return Classic().Open(index); }
int32_t PortWrite(int32_t index, int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) {
    return Classic().Write(index, nTag, pData, nLen, pWritten);
}
int32_t PortRead(int32_t index, void* pBuf, int32_t nLen, int32_t* pRead) { return Classic().Read(index, pBuf, nLen, pRead); }
int32_t PortClose(int32_t index) { return Classic().Close(index); }
int32_t PortResetDevice(int32_t index) { return Classic().ResetDevice(index); }
int32_t PortGetPortInfo(int32_t index, void* pInfo) { return Classic().GetPortInfo(index, pInfo); }
int32_t PortGetIsOpen(int32_t index) { return Classic().GetIsOpen(index); }
int32_t PortGetIsOnLine(int32_t index) { return Classic().GetIsOnLine(index); }
int32_t PortSetCommSetting(int32_t index, const COMM_SETTING* pSetting) { return Classic().SetCommSetting(index, pSetting); }
int32_t PortSetNoFlow(int32_t index, int32_t bNoFlow) { return Classic().SetNoFlow(index, bNoFlow); }
int32_t PortTerminate(int32_t index) { return Classic().Terminate(index); }

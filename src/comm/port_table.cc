/*
 * Routes each port call to a transport object, found by index in the calling thread's private
 * table if it has one, else in the process-wide g_PortTable. Creates and deletes are counted, and
 * the count decides whether a delete really frees its entry. For the process-wide table the order
 * is PortTableInit, PortCreate, the forwarding calls, PortDelete and PortTableTerm, where the
 * first and last act only at count zero.
 */
#include "comm/port_table.h"

#include <atomic>

#include "comm/private_port_table.h"
#include "comm/qvlnk.h"
#include "platform/event_pump.h"

TQVLNK* g_PortTable[MAX_PORT] = {};
int32_t g_nPortRef = 0;

namespace {
void* g_hModule = nullptr;
TransportFactory g_factory = nullptr;
TransportFactory g_installed = nullptr;

// The classic exports' busy flags, process-wide.
std::atomic<int32_t> g_fReaderBusy{0};
std::atomic<int32_t> g_fWriterBusy{0};
std::atomic<int32_t> g_fWriterCancel{0};
// A signal handler may store to the cancel flag only if the atomic is lock-free, so a platform
// where it is not fails to compile here.
static_assert(std::atomic<int32_t>::is_always_lock_free);

// An index of 9 to 255 passes the first check but gives null under a private table, which has only
// 9 entries.
TQVLNK* Entry(int32_t index) {
    if (index < 0 || index >= MAX_PORT) return nullptr;
    if (TPrivatePortTable* t = TPrivatePortTable::Current())
        return index < TPrivatePortTable::kEntries ? t->entries[index] : nullptr;
    return g_PortTable[index];
}

TQVLNK* MakeTransport(int32_t kind) {
    TransportFactory f = g_factory ? g_factory : g_installed;
    try {
        return f ? f(kind, kind) : nullptr;
    } catch (...) {
        // An allocation failure leaves the entry empty.
        return nullptr;
    }
}

// PortCreate and PortDelete on a handle's table: the same counting rule,
// only the table's own kind is ever made.
int32_t PrivateCreate(TPrivatePortTable& t, int32_t kind) {
    // The count rises before the checks, so a refused create still needs its matching delete. When
    // the transport cannot be made, the kind is returned all the same and the entry stays null.
    t.nRef += 1;
    if (t.nRef > QV_KIND_COUNT || kind < 0 || kind >= QV_KIND_COUNT || kind != t.nKind || t.entries[kind]) return -1;
    t.entries[kind] = MakeTransport(kind);
    return kind;
}

int32_t PrivateDelete(TPrivatePortTable& t, int32_t index) {
    if (index < 0 || index >= MAX_PORT) return -1;
    t.nRef -= 1;
    // The count has already dropped by now, even for an index past the private table's end.
    if (t.nRef >= QV_KIND_COUNT || index >= TPrivatePortTable::kEntries) return 1;
    delete t.entries[index];
    t.entries[index] = nullptr;
    return 1;
}
}  // namespace

std::atomic<int32_t>& PortReaderBusyFlag() {
    TPrivatePortTable* t = TPrivatePortTable::Current();
    return t ? t->fReaderBusy : g_fReaderBusy;
}

std::atomic<int32_t>& PortWriterBusyFlag() {
    TPrivatePortTable* t = TPrivatePortTable::Current();
    return t ? t->fWriterBusy : g_fWriterBusy;
}

std::atomic<int32_t>& PortWriterCancelFlag() {
    TPrivatePortTable* t = TPrivatePortTable::Current();
    return t ? t->fWriterCancel : g_fWriterCancel;
}

std::atomic<int32_t>& PortProcessWriterCancelFlag() { return g_fWriterCancel; }

void PortInstallFactory(TransportFactory factory) { g_installed = factory; }

void PortSetFactory(TransportFactory factory) { g_factory = factory; }

void PortTableInit(void* hModule) {
    // A handle's table is set up by its owner; it has no event pump.
    if (TPrivatePortTable::Current()) return;
    // A nonzero count means managers still use the entries; emptying the table then would lose
    // their objects, since the loop below clears pointers without deleting.
    if (g_nPortRef != 0) return;
    g_hModule = hModule;
    for (TQVLNK*& p : g_PortTable) p = nullptr;
    // The two event windows: one pump, two handler slots (USB, TCP).
    qvplatform::EventPumpCreate();
}

void PortTableTerm() {
    if (TPrivatePortTable::Current()) return;
    if (g_nPortRef != 0) return;
    for (TQVLNK*& p : g_PortTable) {
        // An entry whose PortDelete came while the count was still 9 or more was not freed then,
        // so it is freed here.
        delete p;
        p = nullptr;
    }
    qvplatform::EventPumpDestroy();
}

bool PortTableIsSetUp() { return TPrivatePortTable::Current() || qvplatform::EventPumpExists() != 0; }

int32_t PortCreate(int32_t kind) {
    if (TPrivatePortTable* t = TPrivatePortTable::Current()) return PrivateCreate(*t, kind);
    g_nPortRef += 1;
    // One manager's nine creates bring the count to 9. A second manager's nine raise it to 18 and
    // each return -1, leaving the first one's objects in place for both to share.
    if (g_nPortRef > QV_KIND_COUNT || kind < 0 || kind >= QV_KIND_COUNT || g_PortTable[kind]) return -1;
    g_PortTable[kind] = MakeTransport(kind);
    return kind;
}

int32_t PortDelete(int32_t index) {
    if (TPrivatePortTable* t = TPrivatePortTable::Current()) return PrivateDelete(*t, index);
    if (index < 0 || index >= MAX_PORT) return -1;
    g_nPortRef -= 1;
    // From 18, the first nine deletes bring the count to 9 and free nothing; the tenth reaches 8
    // and frees its entry.
    if (g_nPortRef >= QV_KIND_COUNT) return 1;
    delete g_PortTable[index];
    g_PortTable[index] = nullptr;
    return 1;
}

TQVLNK* PortGet(int32_t index) { return Entry(index); }

int32_t PortOpen(int32_t index) {
    TQVLNK* p = Entry(index);
    return p ? p->Open() : -1;
}

int32_t PortWrite(int32_t index, int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) {
    TQVLNK* p = Entry(index);
    if (!p) {
        // Clearing the count keeps a caller that ignores the -1 from using a stale number.
        if (pWritten) *pWritten = 0;
        return -1;
    }
    return p->Write(nTag, pData, nLen, pWritten);
}

int32_t PortRead(int32_t index, void* pBuf, int32_t nLen, int32_t* pRead) {
    TQVLNK* p = Entry(index);
    if (!p) {
        if (pRead) *pRead = 0;
        return -1;
    }
    return p->Read(pBuf, nLen, pRead);
}

int32_t PortClose(int32_t index) {
    TQVLNK* p = Entry(index);
    return p ? p->Close() : -1;
}

int32_t PortResetDevice(int32_t index) {
    TQVLNK* p = Entry(index);
    return p ? p->ResetDevice() : -1;
}

int32_t PortGetPortInfo(int32_t index, void* pInfo) {
    TQVLNK* p = Entry(index);
    return p ? p->GetPortInfo(pInfo) : -1;
}

int32_t PortGetIsOpen(int32_t index) {
    TQVLNK* p = Entry(index);
    return p ? p->GetIsOpen() : -1;
}

int32_t PortGetIsOnLine(int32_t index) {
    TQVLNK* p = Entry(index);
    return p ? p->GetIsOnLine() : -1;
}

int32_t PortSetCommSetting(int32_t index, const COMM_SETTING* pSetting) {
    TQVLNK* p = Entry(index);
    return p ? p->SetCommSetting(pSetting) : -1;
}

int32_t PortSetNoFlow(int32_t index, int32_t bNoFlow) {
    TQVLNK* p = Entry(index);
    return p ? p->SetNoFlow(bNoFlow) : -1;
}

int32_t PortTerminate(int32_t index) {
    TQVLNK* p = Entry(index);
    return p ? p->Terminate() : -1;
}

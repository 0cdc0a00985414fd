// The port table: one transport object per interface kind, shared by every
// communication manager alive at once, and the event pump that stands in
// for the two hidden event windows.
#pragma once
#include <atomic>
#include <cstdint>

#include "qvlnkapi.h"

class TQVLNK;

constexpr int32_t MAX_PORT = 256;
constexpr int32_t QV_KIND_COUNT = 9;

extern TQVLNK* g_PortTable[MAX_PORT];
extern int32_t g_nPortRef;

// Builds the transport object of `kind` for `index`; null for a kind it
// does not build.
using TransportFactory = TQVLNK* (*)(int32_t kind, int32_t index);
// The factory of the real transport classes, installed by the library's
// entry layer (src/api) so that this layer never names the transports.
// Without one the table's entries stay empty.
void PortInstallFactory(TransportFactory factory);
// Tests put a factory of their own in front; null restores the installed one.
void PortSetFactory(TransportFactory factory);

// Set up (only at counter 0): stores the module, empties the table, creates
// the event pump owned by the calling thread.
void PortTableInit(void* hModule);
// Tear down (only at counter 0): deletes what is left, destroys the pump.
void PortTableTerm();
// Kind k at index k: k on success, -1 when refused (the counter still rises).
int32_t PortCreate(int32_t kind);
// -1 outside 0..255, else 1; deletes only when the counter falls below 9.
int32_t PortDelete(int32_t index);
// True while the table is set up (the event pump exists).
bool PortTableIsSetUp();

// Forwarding: -1 for an index outside 0..255 or an empty entry (counts of
// PortWrite/PortRead cleared), else the slot's result.
int32_t PortOpen(int32_t index);
int32_t PortWrite(int32_t index, int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten);
int32_t PortRead(int32_t index, void* pBuf, int32_t nLen, int32_t* pRead);
int32_t PortClose(int32_t index);
int32_t PortResetDevice(int32_t index);
int32_t PortGetPortInfo(int32_t index, void* pInfo);
int32_t PortGetIsOpen(int32_t index);
int32_t PortGetIsOnLine(int32_t index);
int32_t PortSetCommSetting(int32_t index, const COMM_SETTING* pSetting);
int32_t PortSetNoFlow(int32_t index, int32_t bNoFlow);
int32_t PortTerminate(int32_t index);
// The entry at index, or null (for callers that need other slots).
TQVLNK* PortGet(int32_t index);

// While a thread has a handle's table installed (comm/private_port_table.h)
// every function above works on that table instead. The busy flags of the
// response reader and of the firmware writer belong to the table in use:
// process-wide for the classic exports, the handle's own for a handle.
std::atomic<int32_t>& PortReaderBusyFlag();
std::atomic<int32_t>& PortWriterBusyFlag();
// The firmware writer's stop request of the table in use (TQVComm::pCancel
// of its runs); PortProcessWriterCancelFlag is the classic exports' one
// whatever table the caller's thread has (a signal handler has none).
// Lock-free: a store is safe in a signal handler.
std::atomic<int32_t>& PortWriterCancelFlag();
std::atomic<int32_t>& PortProcessWriterCancelFlag();

// The classic exports' port table under the names of the Parts: the table
// of the process-wide engine context (comm/engine_context.h). Only the
// classic exports, the classic event handlers and tests of the classic
// table use these; the engine works on the table of the context it is
// given (TQVComm::Ports), so nothing here can reach a handle's table.
#pragma once
#include <cstdint>

#include "comm/port_table.h"

// g_PortTable and g_nPortRef are its entries and counter; the functions
// below work on it.
extern TQVLNK* (&g_PortTable)[MAX_PORT];
extern int32_t& g_nPortRef;

// Tests put a factory of their own in front of the classic table's; null
// restores the installed one.
void PortSetFactory(TransportFactory factory);

void PortTableInit(void* hModule);
void PortTableTerm();
int32_t PortCreate(int32_t kind);
int32_t PortDelete(int32_t index);
bool PortTableIsSetUp();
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
TQVLNK* PortGet(int32_t index);

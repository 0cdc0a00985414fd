// Printer identification: who the printer is, in which mode, with which
// firmware; the Info03 conditions of a firmware file; version comparison.
#pragma once
#include <cstdint>

class TQVComm;
class TDebug;

// Zero bytes fed to a silent printer before it must have answered.
constexpr int32_t kZeroFeedBudgetSerial = 4096;
constexpr int32_t kZeroFeedBudgetOther = 0x10000;
constexpr int32_t kZeroFeedBlock = 2048;
// Reads of the printer-ID reply while automatic statuses come first.
constexpr int32_t kIdReplyReads = 10;
constexpr uint32_t kIdReplyPauseMs = 100;
constexpr uint32_t kZeroFeedPauseMs = 100;

// Full identification. 1 success, 0 failure (a printer that stops answering
// the memory-mode ID or block-size query included), 600/601 high-speed
// information errors. fMemoryMode 1 leaves the printer in memory-writing mode and reads
// the high-speed information; 0 leaves it in normal mode, and fReadBoot 1
// passes through memory-writing mode for the memory ID and boot version.
int32_t ReadPrinterInfo(TQVComm& comm, int32_t fMemoryMode, int32_t fReadBoot);
// Normal-mode queries only. 1 or 0.
int32_t ReadPrinterInfoQuick(TQVComm& comm);
// Results of CheckMemoryPrinterID besides 1, 0 and -1: a printer that said
// nothing is no printer of another ID (the writer ends with 401, not 205).
constexpr int32_t kMemoryIdNoReply = -2;
constexpr int32_t kMemoryIdSendFailed = -3;
// The port answers with another ID than the printer this run identified
// (comm.bNormalPrinterID / bMemoryPrinterID): the printer was lost and
// another device took its port (a pty or USB serial number given to the
// next comer). No mismatch of the files either: the writer ends with 401.
constexpr int32_t kMemoryIdOtherPrinter = -4;
// 1 in memory-writing mode with both IDs as expected, 0 the printer answered
// in normal mode, -2 no reply to the ID or extended-ID query, -3 a query
// could not be sent, -4 an ID other than the one the run identified (in
// either mode) or a reply without an ID, when the run knows the printer;
// -1 anything else (another ID, a reply of another form).
int32_t CheckMemoryPrinterID(TQVComm& comm, uint8_t bExpectedID, int32_t nExpectedID36);
// Checks nCount entries of 3 bytes (item, operator, reference): 0 when all
// hold, else 300..309.
int32_t CheckInfo03(TQVComm& comm, const uint8_t* pEntries, int32_t nCount);
// Whether value v meets the condition (operator, reference r).
bool Info03Holds(uint8_t op, uint8_t v, uint8_t r);
// The result code of a failed condition on item n.
int32_t Info03FailureCode(uint8_t item);
// 500 file older, 501 newer, 502 same, 503 not comparable; logged to debug.
int32_t VersionStringCmp(const char* szPrinter, const char* szFile, TDebug* debug = nullptr);
// The identification results to the debug log (before or after writing).
void ListPrinterInfo(TQVComm& comm, int32_t fBefore);

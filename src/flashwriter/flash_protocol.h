// The link protocol around memory-writing mode: entering and leaving it,
// the three-byte status reply, the serial speed negotiation, the high-speed
// writing information, the waits while the printer restarts, reconnection.
#pragma once
#include <cstdint>

class TQVComm;

constexpr uint32_t kModeInStatusSeconds = 10;
constexpr uint32_t kBaudStatusSeconds = 2;
constexpr uint32_t kRestartStepMs = 1000;
constexpr uint32_t kExOpenBudgetMs = 30000;
constexpr uint32_t kExOpenRetryMs = 500;
constexpr uint32_t kNegotiateSettleMs = 1000;
constexpr int32_t kCommCheckMaxReplies = 64;

// Waits ms (the wait scale applies) in short slices; 0 as soon as the run
// is cancelled (TQVComm::pCancel), else 1.
int32_t CancellableWait(TQVComm& comm, uint32_t ms);
// 1 when all nLen bytes were taken, else 0 (logged).
int32_t SendAll(TQVComm& comm, const void* pData, int32_t nLen);
// The status byte of a 31 s 00 reply; 00 none within nSeconds; C0 malformed.
uint8_t ReadStatus(TQVComm& comm, uint32_t nSeconds);
// 1 when the printer confirmed memory-writing mode, else 0.
int32_t ModeIn(TQVComm& comm);
// 1 back in normal mode and answering, 0 not answering, 1001 close failed.
int32_t ModeOut(TQVComm& comm);
void WaitModeOut(TQVComm& comm);
void WaitReset(TQVComm& comm);
// Seconds the two waits take for the manager's kind and interface info.
int32_t WaitModeOutSeconds(const TQVComm& comm);
int32_t WaitResetSeconds(const TQVComm& comm);
// 1 when the printer answers the printer-ID query, in either mode.
int32_t CommCheck(TQVComm& comm);
// Reopens the port until the printer answers, at most 30 s. 1 or 0.
int32_t ExOpen(TQVComm& comm);
// Raises the serial rate as far as the printer agrees. 1 the link works
// (maybe at the old rate), 0 it failed.
int32_t Negotiate(TQVComm& comm);
// 1 (no reply included: no high-speed writing), 0 a reply of another form,
// kHsSendFailed when the query was not sent (a link's failure, not the
// printer's information).
int32_t ReadHsVersion(TQVComm& comm, int32_t* pfVer10, int32_t* pfHsInfo);
// 1 with the block size in bytes, 0 a reply that gives none, kHsNoReply
// when the printer said nothing, kHsSendFailed when the query was not sent.
constexpr int32_t kHsNoReply = -1;
constexpr int32_t kHsSendFailed = -2;
int32_t ReadHsBlockSize(TQVComm& comm, int32_t* pnBytes);
int32_t ReadHsBootCheck(TQVComm& comm, int32_t* pnHsBootCheck);
// The rate text of a baud index ("1200" .. "115200"; "19200" outside 0..7).
const char* BaudRateText(int32_t index);

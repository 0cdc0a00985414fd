// Writing one loaded file to the printer: logo and memory-settings files as
// raw data, backup files as their logo and settings parts, firmware files in
// memory-writing mode as high-speed blocks or record by record, with
// acknowledgements, one retransmission after a resynchronisation, and the
// restart and reconnection after a firmware file.
#pragma once
#include <cstdint>

class TQVComm;
class TFirmwareFile;

// Status reply waits (seconds) of the transfers.
constexpr uint32_t kHeaderStatusSeconds = 30;
constexpr uint32_t kDataStatusSeconds = 10;
constexpr uint32_t kRecordStatusSeconds = 30;
constexpr uint32_t kRecoveryStatusSeconds = 2;
// Zero bytes that resynchronise a refused header (budget) in pieces of 2048.
constexpr int32_t kHeaderResyncBudget = 0x10000;
constexpr int32_t kResyncPiece = 2048;
// Zero bytes sent after a refused record.
constexpr int32_t kRecordRecoveryZeros = 256;
// Sends of one record (first try and two retries), 2000 ms apart.
constexpr int32_t kRecordSendTries = 3;
constexpr uint32_t kSendRetryMs = 2000;
// Raw data: pieces of 1024 bytes, four tries each, 200 ms after each piece.
constexpr uint32_t kRawPiece = 1024;
constexpr int32_t kRawSendTries = 4;
constexpr uint32_t kRawPauseMs = 200;
// Transfer time-outs for raw data.
constexpr uint32_t kRawTransferBytes = 0x10000;

// Writes one file. 0 on success, else a result code (100, 102, 103, 205,
// 300..309, 400..414, 416, 600, 601, 1001, 1002). The port is open when it
// returns 0; on failure the printer is left as it is (the run closes).
int32_t WriteFirmwareFile(TQVComm& comm, TFirmwareFile& file);
// Streams nLength bytes in 1024-byte pieces with write progress for file.
// nPart: 0 a whole file, 1 a backup's logo data, 2 its settings data. 0 or 400.
int32_t WriteRawData(TQVComm& comm, const uint8_t* pData, uint32_t nLength, TFirmwareFile& file, int32_t nPart);

// Reading a range of the printer's flash back into a file of S-records that
// the firmware loader reads again: a header record with the printer ID and a
// title, the records as the printer sends them, an end record. Addresses
// below 0x1000000 give S2 records, higher ones S3.
#pragma once
#include <cstdint>
#include <string>

class TQVComm;

// Reads of the link without a complete record before the engine asks again.
constexpr int32_t kUploadReadsPerRecord = 400;
constexpr uint32_t kUploadReadPauseMs = 10;
// Room for the longest record a count byte can announce: "Sn", the count, 2 x 255.
constexpr size_t kUploadLineBuffer = 4 + 2 * 255;
constexpr size_t kUploadMaxHeaderLine = 1023;
constexpr size_t kUploadMaxName = 12;
// An existing S2 file is continued from its end line and line feed.
constexpr uint64_t kUploadEndLineBytes = 13;
constexpr uint32_t kUploadWideAddress = 0x1000000;

// 0x30000 on success, else 101, 103, 200, 203, 400, 401, 402 or 1004.
int32_t Upload(TQVComm& comm, uint32_t ulAddress, uint32_t ulLength, const std::string& path);

// The header line (without line feed) for the printer's IDs and the title.
std::string UploadHeaderLine(bool fWide, uint8_t bPrinterID, int32_t nPrinterID36, const std::string& title);

// Flash memory of the simulated printer in memory-writing mode: firmware
// records ('S' type count address data checksum, answered 31 81 00, the end
// record 31 FF 00) and high-speed blocks (a 16-byte 'A' header answered 82,
// its data answered 84, the last 'Z' header FF), each checked for checksum,
// CRC-32, size and address. A transfer that ends restarts the printer into
// the firmware it carried: an Info06 identity found in the written data
// (06 F9 60 9F, kind, version ID, version text, 00, printer name, 00) makes
// a main ('M') file's version the printer's main version and a boot ('B')
// file's its boot version. The upload request 1C 2B 00 answers 31 81 and
// the range as S-records without line ends, one per acknowledgement 81.
//
// Profile keys (in PrinterProfile::extra; sim/README.md lists them):
//   flash_base, flash_size   the flash's address range (default 0, 0x2000000)
//   upload_record_bytes      data bytes per uploaded record (1..250, default 32)
// Fault rules (PrinterModel::AddFaults):
//   flash-status KIND@N=SS[xC]...  answer status SS (hex) to arrivals N to
//                 N+C-1 (from 0, C default 1) of KIND: record (data record),
//                 end (end record), header ('A'), last ('Z'), data (block data)
//   upload-checksum N, upload-silent N   record N goes out with a wrong
//                 checksum, or not at all (until the host asks again)
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "printer_model.h"

namespace qvsim {

// Waiting for the data of an accepted block header; serving an upload.
constexpr uint32_t kModeFlashData = 0x20;
constexpr uint32_t kModeUpload = 0x40;

struct FlashStatusRule {
    std::string kind;     // record, end, header, last, data
    uint32_t first = 0;   // first arrival it answers
    uint32_t count = 1;
    uint8_t status = 0;
};

struct FlashMemoryState {
    static constexpr uint32_t kPageSize = 4096;
    std::map<uint32_t, Bytes> pages;                // page number -> kPageSize bytes, FF unwritten
    std::map<uint32_t, uint32_t> written;           // start -> end (exclusive), merged
    std::map<std::string, uint32_t> arrivals;       // per packet kind
    std::vector<FlashStatusRule> rules;
    bool rulesLoaded = false;
    uint32_t rulesGeneration = 0;   // the model's fault generation they were read at
    // Counters for tests.
    uint32_t recordsWritten = 0, blocksWritten = 0, transfersEnded = 0, refusals = 0;
    uint64_t bytesWritten = 0;   // data bytes stored, rewrites included
    // The data of the transfer in progress, searched for its identity at the end.
    Bytes transferData;
    // A block header accepted, its data not complete yet.
    uint32_t blockAddress = 0, blockLength = 0, blockCrc = 0;
    Bytes blockData;
    // After a refused record the printer takes a run of zeros as a broken record.
    bool recovering = false;
    uint32_t zerosSeen = 0;
    // Upload in progress.
    uint32_t uploadAddress = 0, uploadRemaining = 0;
    bool uploadWide = false;
    uint32_t uploadRecords = 0;   // records sent in this run of the printer
};

// The counters of FlashMemoryState, read under the model's lock (a test
// beside a running front end).
struct FlashCounts {
    uint32_t recordsWritten = 0, blocksWritten = 0, transfersEnded = 0, refusals = 0;
    uint64_t bytesWritten = 0;
};
FlashCounts ReadFlashCounts(PrinterModel& model);
// The bytes at [address, address + length): FF where nothing was written.
Bytes ReadFlash(PrinterModel& model, uint32_t address, uint32_t length);
// Writes bytes into the flash (a test's initial content); false outside it.
bool WriteFlash(PrinterModel& model, uint32_t address, const Bytes& data);
// The written ranges, merged, as start -> end (exclusive).
std::map<uint32_t, uint32_t> FlashWrittenRanges(PrinterModel& model);
// The written ranges as S3 records of 32 data bytes, one a line.
std::string FlashDumpText(PrinterModel& model);
// Compares the data records of an S-record firmware file (after its title
// and information records, as the writer sends them) with the flash. True
// when every byte matches; *pBytes gets the data bytes compared, *pReport a
// one-line account.
bool CheckFlashAgainstFile(PrinterModel& model, const std::string& path, uint64_t* pBytes, std::string* pReport);
// Replaces the status rules (the flash_status form) and restarts the
// arrival counts, for a test that writes several times to one printer.
void SetFlashStatusRules(PrinterModel& model, const std::string& text);
// CRC-32 of the high-speed blocks (polynomial 04C11DB7, not reflected,
// initial value and final complement FFFFFFFF).
uint32_t FlashCrc32(const uint8_t* data, size_t len);

void InstallFlashMemoryCommands(PrinterModel& model);

}  // namespace qvsim

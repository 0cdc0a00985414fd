// TFirmwareFile: one firmware, logo, memory or backup file loaded for
// writing, with the forms of an S-record file the writer sends: the records
// re-split to at most 250 data bytes with their index, and the high-speed
// block entries. The text and the one-to-one binary records are passed
// through while loading and not kept (their sizes and counts are). The data
// are held once: pHexEx holds either the records or, after RecToRecV2, the
// blocks' contiguous data, each form made from the other in place.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flashwriter/files/bak_file.h"
#include "support/default_init_allocator.h"
#include "support/printf_format.h"

class TDebug;
namespace qvplatform {
class TReadFile;
}

// One binary record inside pHexEx: 'S', type, count, address, data, checksum.
struct REC_ENTRY {
    const uint8_t* pRecord = nullptr;
    uint32_t nLength = 0;   // count + 3
};

// One high-speed block: the 16-byte header sent before the data, and the data
// inside pHexEx (valid until the records are restored).
struct REC_V2_ENTRY {
    uint8_t Header[16] = {};
    uint32_t nHeaderLength = 16;
    const uint8_t* pData = nullptr;
    uint32_t nDataLength = 0;
};

class TFirmwareFile {
public:
    static constexpr uint32_t kMaxInfo03 = 100;
    static constexpr uint32_t kInfo03EntrySize = 3;
    static constexpr uint32_t kMaxRecordData = 250;
    static constexpr uint32_t kV2HeaderSize = 16;

    explicit TFirmwareFile(TDebug* debug) : pDebug(debug) {}
    ~TFirmwareFile() = default;
    TFirmwareFile(const TFirmwareFile&) = delete;
    TFirmwareFile& operator=(const TFirmwareFile&) = delete;

    // Reads and interprets the file. path is the name the record keeps (and
    // logs); realPath, when given, is where the bytes are read from (an
    // archive member extracted elsewhere). 0 or 200, 201, 202, 203, 1002.
    int32_t Load(const std::string& path, const std::string& realPath = std::string());
    // Builds pRecV2 for blocks of at most nMaxBlockSize bytes, cut at
    // multiples of it. The data of the records from StartRec on are moved
    // together in pHexEx, so until RestoreRecords those records' bytes are
    // not valid (the title, information and end records stay). False
    // without memory or without a record at or after StartRec. A later
    // call replaces an earlier result.
    bool RecToRecV2(uint32_t nMaxBlockSize);
    // Puts the records back in pHexEx, byte for byte as Load made them, and
    // drops the block entries; nothing to do when the records are in place.
    void RestoreRecords();
    // The record's fields at level 20, its record index at 40, its blocks at 30.
    void Dump(int32_t nIndex) const;

    // Record accessors for a binary record of either family ('2'/'8' with 24-bit
    // addresses, '3'/'7' with 32-bit); 0 or null for any other type.
    static uint32_t RecDataLength(const uint8_t* pRecord);
    static uint32_t RecAddress(const uint8_t* pRecord);
    static const uint8_t* RecData(const uint8_t* pRecord);

    // Load's last steps, on the record index (public for the tests).
    bool ReadTitle();
    bool ReadInfo();

    TDebug* pDebug = nullptr;
    std::string Path;
    std::string Name;
    std::string Extension;
    std::string DateJ;
    std::string DateE;
    uint32_t Format = 0;
    std::vector<uint8_t> pData;
    uint32_t DataSize = 0, DataRecord = 0;
    std::vector<uint8_t> pMot;
    uint32_t MotSize = 0, MotRecord = 0;
    std::vector<uint8_t> pHex;
    uint32_t HexSize = 0, HexRecord = 0;
    qvsupport::UninitBytes pHexEx;
    uint32_t HexExSize = 0, HexExRecord = 0;
    std::vector<REC_ENTRY> pRec;
    uint32_t RecSize = 0, RecRecord = 0;
    uint32_t HexExV2Size = 0, HexExV2Record = 0;
    std::vector<REC_V2_ENTRY> pRecV2;
    uint32_t RecV2Size = 0, RecV2Record = 0;
    uint32_t PrinterID36 = 0;
    uint8_t PrinterID = 0;
    std::string Title;
    uint32_t StartRec = 0;
    char FirmwareType = 'N';
    uint8_t VersionID = 0;
    std::string VersionString;
    std::string PrinterName;
    uint32_t Info06 = 0;
    uint32_t Info06Main = 0;
    uint32_t Info03Count = 0;
    std::vector<uint8_t> Info03Data;
    uint32_t nFileIndex = 0;
    std::unique_ptr<TBakFile> pBak;

private:
    // An address-contiguous run of the block form: its data at nOffset from
    // the block data's start, taken from the records from nFirstRecord on.
    struct DATA_RUN {
        uint32_t nAddress = 0;
        uint32_t nOffset = 0;
        uint32_t nLength = 0;
        uint32_t nFirstRecord = 0;
    };
    int32_t LoadBak(const std::string& source);
    // Counts, checks and decodes the S-record text of f (descrambled with
    // *key when given) into pHexEx and pRec. 0, 200, 202, 203 or 1002.
    int32_t LoadText(qvplatform::TReadFile& f, const std::string* key);
    bool BuildRecV2(uint32_t nMaxBlockSize);
    // Moves the data of the records from StartRec on together (once for a
    // given StartRec). False when the records are not as Load leaves them.
    bool MakeBlockForm();
    void ClearBlocks();
    bool CheckRecord(const REC_ENTRY& r) const;
    uint32_t AddressBytes() const { return Format == 37 ? 4 : 3; }
    char DataType() const { return Format == 37 ? '3' : '2'; }
    char EndType() const { return Format == 37 ? '7' : '8'; }
    void Log(int32_t level, const char* fmt, ...) const QV_PRINTF_FORMAT(3, 4);

    std::vector<DATA_RUN> m_runs;   // in block form: the runs, the end record's last
    bool m_blockForm = false;
    uint32_t m_blockBase = 0;       // where the block data start in pHexEx
    uint32_t m_blockStart = 0;      // the StartRec the block form was made from
};

// The part of path after its last \ or / (searching down to the second
// character), and the part after its last '.' found the same way.
std::string FileNamePart(const std::string& path);
std::string FileExtensionPart(const std::string& path);

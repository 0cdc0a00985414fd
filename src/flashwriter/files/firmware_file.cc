/*
 * Loads a printer file according to its extension and prepares firmware for sending. S-record text
 * is decoded in one pass into binary records inside pHexEx; then the title record and the
 * information records are read, which fixes StartRec, the first record to send. For block sending
 * the record data are packed together in that same buffer and cut into pieces with their own
 * headers. The record list, the runs and the pieces all refer to pHexEx, so it must not move or
 * change while they are in use, and going back to records discards the pieces.
 */
#include "flashwriter/files/firmware_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "flashwriter/files/mox_scrambler.h"
#include "flashwriter/result_codes.h"
#include "platform/file_access.h"
#include "support/crc32.h"
#include "support/debug.h"

namespace {

constexpr int32_t kLevelSteps = 20;
constexpr int32_t kLevelDump = 30;
constexpr int32_t kLevelRecords = 40;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;   // sizes are 32-bit

// Marker bytes of the title and information records.
constexpr uint8_t kExtendedIdMarker[4] = {0x01, 0x7F, 0x80, 0xFE};
constexpr uint8_t kInfo06Marker[4] = {0x06, 0xF9, 0x60, 0x9F};
constexpr uint8_t kInfo03Marker[4] = {0x03, 0xFC, 0xC0, 0x3F};
constexpr uint8_t kFontMarker[5] = {0x01, 0xFE, 0x80, 0x7F, 0x43};
// The same address, 0xBFFF00, as three-byte and four-byte records store it.
constexpr uint8_t kInfoAddress24[3] = {0xBF, 0xFF, 0x00};
constexpr uint8_t kInfoAddress32[4] = {0x00, 0xBF, 0xFF, 0x00};
constexpr uint32_t kExtendedIdDigits = 5;

constexpr std::array<int8_t, 256> MakeHexTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
    return t;
}
constexpr std::array<int8_t, 256> kHex = MakeHexTable();

// Two characters at once (first in the low byte): the byte value, or -1.
const std::array<int16_t, 65536>& HexPairTable() {
    static const std::array<int16_t, 65536> table = [] {
        std::array<int16_t, 65536> t{};
        for (uint32_t i = 0; i < 65536; ++i) {
            // For the text "4A" the index is 0x4134 on a little-endian pairing: '4' in the low
            // byte gives 4, 'A' in the high byte gives 10, and the entry is 0x4A.
            int hi = kHex[i & 0xFF], lo = kHex[i >> 8];
            t[i] = static_cast<int16_t>(hi < 0 || lo < 0 ? -1 : (hi << 4) | lo);
        }
        return t;
    }();
    return table;
}

// Bit 0 goes to bit 7 and so on: 0x06 becomes 0x60.
uint8_t BitReverse(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1u << i)) r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

bool IsRecordStart(uint8_t c) { return c == 'S' || c == 's'; }

// The length is compared first, so data shorter than the marker do not match and are not read past
// their end.
bool SameBytes(const uint8_t* p, uint32_t n, const uint8_t* marker, uint32_t m) {
    return n >= m && std::memcmp(p, marker, m) == 0;
}

// Text from p up to n bytes or the first NUL.
std::string TextUpTo(const uint8_t* p, uint32_t n) {
    uint32_t len = 0;
    while (len < n && p[len]) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

std::string CutAtLineEnd(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

// Just the first three characters count, so a longer extension that starts with them matches too.
// The argument three must be in lower case.
bool ExtensionIs(const std::string& ext, const char* three) {
    if (ext.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(ext[i])) != three[i]) return false;
    return true;
}

// Searches for the last of the given characters from the end down to index 1.
size_t FindLastFromSecond(const std::string& s, const char* chars) {
    // The test runs before the decrement, so index 0 is not examined: ".mot" has no extension, and
    // "/a" stays whole as a name.
    for (size_t i = s.size(); i-- > 1;)
        if (std::strchr(chars, s[i])) return i;
    return std::string::npos;
}

// The sum starts at the count byte, leaving out 'S' and the type, and stops before the checksum
// byte itself. For the bytes 04 00 00 10 it is 0x14, and its complement 0xEB is the checksum.
uint8_t RecordChecksum(const uint8_t* rec, uint32_t len) {
    uint32_t sum = 0;
    for (uint32_t i = 2; i + 1 < len; ++i) sum += rec[i];
    return static_cast<uint8_t>(~sum);
}

// The result 0 marks a type these helpers do not handle, S1 and S9 among them; the three functions
// that read record fields then report no data, address 0 or a null pointer.
uint32_t AddressBytesOf(uint8_t type) {
    if (type == '2' || type == '8') return 3;
    if (type == '3' || type == '7') return 4;
    return 0;
}

void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

std::string FileNamePart(const std::string& path) {
    size_t p = FindLastFromSecond(path, "\\/");
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string FileExtensionPart(const std::string& path) {
    size_t p = FindLastFromSecond(path, ".");
    return p == std::string::npos ? std::string() : path.substr(p + 1);
}

// The level is tested before any formatting, and a null pDebug makes every log call do nothing.
void TFirmwareFile::Log(int32_t level, const char* fmt, ...) const {
    if (!pDebug || level > pDebug->GetLevel()) return;
    va_list ap;
    va_start(ap, fmt);
    pDebug->VPrint(level, fmt, ap);
    va_end(ap);
}

// The count byte covers address, data and checksum: an S2 record with count 20 holds 20 - 3 - 1 =
// 16 data bytes. A count too small for address and checksum gives 0 instead of wrapping.
uint32_t TFirmwareFile::RecDataLength(const uint8_t* r) {
    uint32_t a = r ? AddressBytesOf(r[1]) : 0;
    if (!a || r[2] < a + 1) return 0;
    return r[2] - a - 1u;
}

uint32_t TFirmwareFile::RecAddress(const uint8_t* r) {
    uint32_t a = r ? AddressBytesOf(r[1]) : 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < a; ++i) v = (v << 8) | r[3 + i];
    return v;
}

const uint8_t* TFirmwareFile::RecData(const uint8_t* r) {
    uint32_t a = r ? AddressBytesOf(r[1]) : 0;
    return a ? r + 3 + a : nullptr;
}

// The name, the extension and the mox key come from path, while the bytes come from realPath when
// that is given. A copy stored under another name can thus be loaded as the file it stands for.
int32_t TFirmwareFile::Load(const std::string& path, const std::string& realPath) {
    const std::string& source = realPath.empty() ? path : realPath;
    Path = path;
    Name = FileNamePart(path);
    Extension = FileExtensionPart(path);

    qvplatform::TReadFile f;
    if (!f.Open(source)) return RC_FILE_OPEN;
    int64_t size = f.Size();
    if (size < 0) return RC_FILE_OPEN;
    // Checked before the size is narrowed to 32 bits on the next line.
    if (static_cast<uint64_t>(size) > kMaxFileSize) return RC_APP_MEMORY;
    DataSize = static_cast<uint32_t>(size);
    std::tm t{};
    // A file time that cannot be read is no error; the two date texts are then just not set.
    if (f.LastWriteLocal(&t)) {
        char b[40];
        std::snprintf(b, sizeof b, "%04d/%02d/%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min);
        DateJ = b;
        std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                      t.tm_hour, t.tm_min);
        DateE = b;
    }
    const bool mot = ExtensionIs(Extension, "mot"), mox = ExtensionIs(Extension, "mox");
    if (mot || mox) {
        // The text is decoded as it is read and not kept: pData and pMot stay
        // empty, DataSize and MotSize tell its size.
        MotSize = DataSize;
        std::string key;
        if (mox) {
            // The key is made from the lower-cased name, so the case in which the path is written
            // does not matter. Name stays in lower case afterwards.
            for (char& c : Name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            key = qvfiles::ScrambleKey(qvfiles::ScramblePrefix(), Name);
        }
        try {
            // Without a key the text is read as it stands, as for a mot file.
            const int32_t rc = LoadText(f, mox && !key.empty() ? &key : nullptr);
            if (rc != RC_UPDATE_OK) return rc;
            // ReadTitle handles record 0 and ReadInfo goes on from record 1, so both need the
            // record list that LoadText has just built.
            if (!ReadTitle() || !ReadInfo()) return RC_FILE_CONTENTS;
        } catch (const std::bad_alloc&) {
            return RC_APP_MEMORY;
        }
        return RC_UPDATE_OK;
    }
    try {
        pData.assign(DataSize, 0);
    } catch (const std::bad_alloc&) {
        return RC_APP_MEMORY;
    }
    if (DataSize && f.Read(pData.data(), DataSize) != static_cast<int64_t>(DataSize)) return RC_FILE_OPEN;
    // Closed here because LoadBak opens the same source again by itself.
    f.Close();

    if (Extension.size() < 3) return RC_FILE_FORMAT;
    if (ExtensionIs(Extension, "tlg")) {
        FirmwareType = 'L';
        Log(kLevelSteps, "  TLG File \n");
        return RC_UPDATE_OK;
    }
    if (ExtensionIs(Extension, "qvm")) {
        FirmwareType = 'S';
        Log(kLevelSteps, "  QVMEM File \n");
        return RC_UPDATE_OK;
    }
    if (ExtensionIs(Extension, "bak")) return LoadBak(source);
    return RC_FILE_FORMAT;
}

// Whatever made the backup unreadable, the caller sees RC_FILE_FORMAT, and pBak is set only after
// a complete load.
int32_t TFirmwareFile::LoadBak(const std::string& source) {
    auto bak = std::make_unique<TBakFile>(source);
    if (bak->Load() != TBakFile::kOk) {
        Log(kLevelSteps, "  BAK File ERROR\n");
        return RC_FILE_FORMAT;
    }
    Log(kLevelSteps, "  BAK File \n");
    const BAK_HEADER& h = bak->Header();
    FirmwareType = 'S';
    std::string model = TBakFile::FieldText(h.szModelName, MAX_NAME);
    PrinterName = model;
    // Each field is cut at its first line end, which keeps the title on one line; PrinterName
    // above keeps the uncut model text.
    Title = CutAtLineEnd(model) + " " + CutAtLineEnd(TBakFile::FieldText(h.szFirmwareVersion, MAX_NAME)) +
            " was backed up at " + CutAtLineEnd(TBakFile::FieldText(h.szBackupDate, MAX_DATE)) + ".";
    bak->DumpHeader(pDebug);
    pBak = std::move(bak);
    return RC_UPDATE_OK;
}

namespace {

// The text is read in pieces of this size; a record never needs more than
// kMaxRecordText characters at once.
constexpr size_t kTextPiece = 256u << 10;
// The 'S', the type and two count digits, then two digits for each of at most 255 counted bytes:
// 514 characters.
constexpr size_t kMaxRecordText = 4 + 2 * 255;

// A window on the S-record text as it is read from the file (descrambled on
// the way for a mox file), so that the whole text is never held at once.
class TTextWindow {
public:
    // The window keeps a reference to the file and the key pointer, so both must outlive it. The
    // extra room beyond one piece holds an unfinished record in front of newly read text.
    TTextWindow(qvplatform::TReadFile& f, const std::string* key) : m_file(f), m_key(key) {
        m_buf.resize(kTextPiece + kMaxRecordText);
    }
    // Makes n characters from the current position available (fewer only
    // at the end of the text). False on a read error.
    bool Need(size_t n) {
        if (m_have - m_pos >= n || m_end) return true;
        // The unread rest moves to the front of the buffer, so a pointer taken from Ptr before
        // this call no longer shows the same text and must be fetched again.
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_have - m_pos);
        m_have -= m_pos;
        m_pos = 0;
        // A read may deliver less than was asked for; only a result of 0 counts as the end. The
        // request n must fit the buffer.
        while (m_have < n && !m_end) {
            const int64_t r = m_file.Read(m_buf.data() + m_have, m_buf.size() - m_have);
            if (r < 0) return false;
            if (r == 0) {
                m_end = true;
                break;
            }
            // Only the newly read bytes are descrambled, since the moved rest already was. m_state
            // carries the descrambler on from one read to the next, wherever the reads happen to
            // split the text.
            if (m_key) qvfiles::DescrambleRun(m_buf.data() + m_have, static_cast<size_t>(r), *m_key, &m_state);
            m_have += static_cast<size_t>(r);
            m_read += static_cast<uint64_t>(r);
        }
        return true;
    }
    const uint8_t* Ptr() const { return m_buf.data() + m_pos; }
    size_t Avail() const { return m_have - m_pos; }
    // The caller must not skip more than Avail, or the unsigned difference of the two positions
    // wraps.
    void Skip(size_t n) { m_pos += n; }
    uint64_t BytesRead() const { return m_read; }

private:
    qvplatform::TReadFile& m_file;
    const std::string* m_key;
    qvfiles::ScrambleState m_state;
    std::vector<uint8_t> m_buf;
    size_t m_pos = 0, m_have = 0;
    uint64_t m_read = 0;
    bool m_end = false;
};

// Types '3' and '7' fall through to 37. LoadText has refused all types outside the three families
// before it asks.
uint32_t FamilyOf(uint8_t t) {
    if (t == '1' || t == '9') return 19;
    if (t == '2' || t == '8') return 28;
    return 37;
}

}  // namespace

// Returns RC_FILE_OPEN for a failed or incomplete read, RC_FILE_CONTENTS for malformed records or
// a wrong mix of types, and RC_FILE_KIND for an S19 file of correct shape. On failure the members
// may be partly filled, so the object must not be used for sending.
int32_t TFirmwareFile::LoadText(qvplatform::TReadFile& f, const std::string* key) {
    // One pass over the text: every record start is counted (as the format
    // check needs), the records of the file's family are decoded and at once
    // regrouped into address-contiguous blocks written out as records of at
    // most 250 data bytes, with their index. Neither the text nor the
    // one-to-one binary records are kept; their sizes are.
    TTextWindow win(f, key);
    uint32_t counts[10] = {};
    uint8_t last = 0;
    uint32_t family = 0;
    Format = 0;
    DataRecord = MotRecord = HexRecord = HexExRecord = 0;
    uint64_t hexSize = 0;
    pRec.clear();
    RecRecord = 0;
    m_runs.clear();
    m_blockForm = false;
    ClearBlocks();

    // Every data byte takes two characters; every record written adds at
    // most 8 bytes and there are at most one per 250 data bytes plus one
    // per record read (at least 12 characters each).
    const uint64_t bound = MotSize / 2 + 8 * (MotSize / 250 + MotSize / 12 + 2);
    // A text of 12000 characters gives 6000 + 8 * (48 + 1000 + 2) = 14400 bytes. The comparison
    // matters where size_t has 32 bits.
    if (bound > SIZE_MAX) return RC_APP_MEMORY;
    pHexEx.resize(static_cast<size_t>(bound));
    // As many index entries as records can be written: only those used are
    // ever touched, and the index never moves while it grows.
    pRec.reserve(static_cast<size_t>(MotSize / 250 + MotSize / 12 + 2));
    // From here on out and the pointers stored in pRec rely on pHexEx keeping its place.
    uint8_t* out = pHexEx.data();
    uint64_t o = 0;

    const std::array<int16_t, 65536>& pair = HexPairTable();
    uint32_t addr = 0;
    uint8_t dt = 0, tt = 0;
    uint64_t addrMask = 0;
    // The block being written out and its open record.
    bool inBlock = false;
    uint8_t blockType = 0;
    uint64_t prevEnd = 0;
    uint64_t recAt = 0;        // where the open record starts in pHexEx
    uint32_t recData = 0;      // its data bytes so far
    uint64_t recAddress = 0;
    bool recOpen = false;

    // Writes the start of a record at o, with the address high byte first. The count and the
    // checksum depend on the final data length and wait for closeRecord, which also moves o on.
    auto openRecord = [&](uint8_t type, uint64_t address) {
        recAt = o;
        recData = 0;
        recAddress = address;
        out[o] = 'S';
        out[o + 1] = type;
        const uint64_t a = address & addrMask;
        for (uint32_t i = 0; i < addr; ++i) out[o + 3 + i] = static_cast<uint8_t>(a >> (8 * (addr - 1 - i)));
        recOpen = true;
    };
    // Completes the open record and lists it; without an open record it does nothing, so it can be
    // called before the first one. With 16 data bytes and a three-byte address the count is 20 and
    // the whole record 23 bytes long.
    auto closeRecord = [&]() {
        if (!recOpen) return;
        uint8_t* r = out + recAt;
        const uint32_t len = recData + addr + 4;
        r[2] = static_cast<uint8_t>(recData + addr + 1);
        r[len - 1] = RecordChecksum(r, len);
        pRec.push_back({r, len});
        o = recAt + len;
        ++HexExRecord;
        recOpen = false;
    };

    for (;;) {
        if (!win.Need(1)) return RC_FILE_OPEN;
        if (win.Avail() == 0) break;
        {
            const uint8_t* p = win.Ptr();
            const size_t avail = win.Avail();
            size_t i = 0;
            while (i < avail && !IsRecordStart(p[i])) ++i;
            // Anything between records, such as line ends, is passed over. If the window held no
            // record start, the loop reads on.
            win.Skip(i);
            if (i == avail) continue;
        }
        // This may shift the window, so the pointer is fetched again below. Near the end of the
        // text fewer characters may be available, hence the length checks that follow.
        if (!win.Need(kMaxRecordText)) return RC_FILE_OPEN;
        const uint8_t* p = win.Ptr();
        const size_t avail = win.Avail();
        if (avail < 2) return RC_FILE_CONTENTS;
        const uint8_t t = p[1];
        // Other types, such as S0 headers or S5 counts, are not skipped but make the whole file
        // fail.
        if (t != '1' && t != '2' && t != '3' && t != '7' && t != '8' && t != '9') return RC_FILE_CONTENTS;
        ++counts[t - '0'];
        ++DataRecord;
        last = t;
        // The first record decides the family and with it the address width that all later records
        // are decoded with.
        if (family == 0) {
            family = FamilyOf(t);
            if (family != 19) {
                addr = family == 37 ? 4 : 3;
                dt = family == 37 ? '3' : '2';
                tt = family == 37 ? '7' : '8';
                addrMask = addr == 3 ? 0xFFFFFFull : 0xFFFFFFFFull;
            }
        }
        // Records of another family make the file fail below; an S19 file
        // is only counted.
        if (family == 19 || FamilyOf(t) != family) {
            // Stepping over two characters is enough: hexadecimal digits contain no 'S', so the
            // scan finds the next record by itself.
            win.Skip(2);
            continue;
        }
        if (avail < 4) return RC_FILE_CONTENTS;
        const int16_t c = pair[p[2] | (p[3] << 8)];
        if (c < 0) return RC_FILE_CONTENTS;
        const uint32_t count = static_cast<uint32_t>(c);
        // The count includes the address and the checksum, so a smaller one would make the data
        // length below wrap.
        if (count < addr + 1) return RC_FILE_CONTENTS;
        const size_t text = 4 + 2 * static_cast<size_t>(count);
        if (avail < text) return RC_FILE_CONTENTS;
        // Laid out like a binary record, with the address at index 3; the first three bytes are
        // not filled.
        uint8_t rec[3 + 255];
        uint32_t sum = count;
        int32_t bad = 0;   // a non-hexadecimal pair anywhere sets the sign bit
        for (uint32_t k = 0, j = 4; k < count; ++k, j += 2) {
            const int16_t b = pair[p[j] | (p[j + 1] << 8)];
            bad |= b;
            rec[3 + k] = static_cast<uint8_t>(b);
            sum += static_cast<uint32_t>(b);
        }
        if (bad < 0) return RC_FILE_CONTENTS;
        // The sum ran over the checksum too: take it back out.
        const uint8_t check = rec[3 + count - 1];
        if (check != static_cast<uint8_t>(~(sum - check))) return RC_FILE_CONTENTS;
        win.Skip(text);
        // The size the record would have in binary: the counted bytes plus 'S', type and count. It
        // is summed in 64 bits so that the limit check at the end can see an excess.
        hexSize += count + 3;
        ++HexRecord;

        uint64_t a = 0;
        for (uint32_t i = 0; i < addr; ++i) a = (a << 8) | rec[3 + i];
        const uint8_t* data = rec + 3 + addr;
        const uint32_t dl = count - addr - 1;
        // A termination record always stands alone, so the end record
        // survives even when its address follows the data.
        if (!inBlock || t == tt || blockType == tt || a != prevEnd) {
            closeRecord();
            inBlock = true;
            blockType = t;
            openRecord(t, a);
        }
        // Kept in 64 bits: a record ending at the top of the 32-bit range gives 0x100000000, which
        // does not match a following record at address 0.
        prevEnd = a + dl;
        if (blockType == tt) {
            std::memcpy(out + recAt + 3 + addr, data, dl);
            recData = dl;
            continue;
        }
        for (uint32_t done = 0; done < dl;) {
            // A full record is closed only when more data arrive, so no empty record follows it.
            // Two adjoining records of 200 data bytes become one of 250 and one of 150.
            if (recData == kMaxRecordData) {
                const uint64_t next = recAddress + recData;
                closeRecord();
                openRecord(dt, next);
            }
            const uint32_t take = std::min(kMaxRecordData - recData, dl - done);
            std::memcpy(out + recAt + 3 + addr + recData, data + done, take);
            recData += take;
            done += take;
        }
    }
    // The last record is still open when the text ends.
    closeRecord();
    // Fails if the file delivered more or less than the size taken when it was opened.
    if (win.BytesRead() != MotSize) return RC_FILE_OPEN;

    MotRecord = DataRecord;
    // True if only the given two types occur, with at least one data record and exactly one end
    // record. A hundred S2 and one S8 pass; a second S8 or a single S3 fails.
    auto only = [&](int data, int end) {
        for (int t : {1, 2, 3, 7, 8, 9})
            if (t != data && t != end && counts[t]) return false;
        return counts[data] >= 1 && counts[end] == 1;
    };
    if (only(1, 9)) Format = 19;
    else if (only(2, 8)) Format = 28;
    else if (only(3, 7)) Format = 37;
    else return RC_FILE_CONTENTS;
    // Since there is exactly one end record, this places it at the end of the file.
    if (last != '7' && last != '8' && last != '9') return RC_FILE_CONTENTS;
    if (Format == 19) return RC_FILE_KIND;
    if (hexSize > UINT32_MAX || o > UINT32_MAX) return RC_APP_MEMORY;
    HexSize = static_cast<uint32_t>(hexSize);
    HexExSize = static_cast<uint32_t>(o);
    // Only shortens the buffer; the pointers in pRec depend on the storage staying where it is.
    pHexEx.resize(static_cast<size_t>(o));
    RecSize = HexExSize;
    RecRecord = static_cast<uint32_t>(pRec.size());
    return RC_UPDATE_OK;
}

// The count byte plus three must equal the stored length. It holds only while the record is whole,
// not after MakeBlockForm has packed its data.
bool TFirmwareFile::CheckRecord(const REC_ENTRY& e) const {
    const uint8_t* r = e.pRecord;
    return e.nLength >= 4 && r[2] + 3u == e.nLength && r[e.nLength - 1] == RecordChecksum(r, e.nLength);
}

bool TFirmwareFile::ReadTitle() {
    if (pRec.empty()) return false;
    const REC_ENTRY& e = pRec[0];
    if (e.pRecord[1] != static_cast<uint8_t>(DataType()) || !CheckRecord(e)) return false;
    const uint8_t* d = RecData(e.pRecord);
    uint32_t n = RecDataLength(e.pRecord);
    uint32_t start;
    // The short form checks itself: a first byte 0x06 must be followed by 0xF9, 0x60 and 0x9F, its
    // complement, its mirrored bits and their complement. kExtendedIdMarker breaks this pattern in
    // its second byte, so it reaches the other branch.
    if (n >= 4 && d[1] == static_cast<uint8_t>(~d[0]) && d[2] == BitReverse(d[0]) &&
        d[3] == static_cast<uint8_t>(~d[2])) {
        PrinterID = d[0];
        PrinterID36 = 0;
        start = 4;
    } else if (n >= 4 + kExtendedIdDigits && SameBytes(d, n, kExtendedIdMarker, 4)) {
        PrinterID = 1;
        uint32_t v = 0;
        // Reading stops at the first non-digit, yet the title still starts after all five places:
        // "00012" gives 12, and "12A45" gives 12 as well.
        for (uint32_t i = 0; i < kExtendedIdDigits && std::isdigit(d[4 + i]); ++i) v = v * 10 + (d[4 + i] - '0');
        PrinterID36 = v;
        start = 4 + kExtendedIdDigits;
    } else {
        return false;
    }
    Title = TextUpTo(d + start, n - start);
    while (!Title.empty() && Title.back() == ' ') Title.pop_back();
    return true;
}

// Walks the records after the title while they carry the information address, and leaves StartRec
// at the first one that does not. LoadText does not join two such records that hold data: the
// first ends beyond the address at which the second starts again.
bool TFirmwareFile::ReadInfo() {
    StartRec = 1;
    FirmwareType = 'M';
    VersionID = 0;
    VersionString.clear();
    PrinterName.clear();
    Info06Main = 0;
    Info03Count = 0;
    Info03Data.clear();
    Info03Data.reserve(kMaxInfo03 * kInfo03EntrySize);
    const bool wide = Format == 37;
    for (uint32_t i = 1; i < RecRecord; ++i) {
        const REC_ENTRY& e = pRec[i];
        // The type is tested before the address, so meeting the end record here fails: a file with
        // no data record after its information is refused.
        if (e.pRecord[1] != static_cast<uint8_t>(DataType()) || !CheckRecord(e)) return false;
        if (wide ? std::memcmp(e.pRecord + 3, kInfoAddress32, 4) != 0
                 : std::memcmp(e.pRecord + 3, kInfoAddress24, 3) != 0)
            break;
        // Every record at this address is kept out of the data to send, even if none of the
        // markers below matches.
        ++StartRec;
        const uint8_t* d = RecData(e.pRecord);
        uint32_t n = RecDataLength(e.pRecord);
        if (SameBytes(d, n, kInfo06Marker, 4)) {
            Info06 = 1;
            // Bytes missing from a short record count as 0, which gives type 'M' and version 0.
            uint8_t kind = n > 4 ? d[4] : 0;
            FirmwareType = kind == 'B' ? 'B' : kind == 'R' ? 'R' : 'M';
            VersionID = n > 5 ? d[5] : 0;
            // Exactly two NULs are expected, one after each text. With "1.02" as the version, next
            // is 6 + 4 + 1 = 11, where the printer name starts. With any other number of NULs both
            // texts stay as they were.
            if (n > 6 && std::count(d + 6, d + n, 0) == 2) {
                VersionString = TextUpTo(d + 6, n - 6);
                uint32_t next = 6 + static_cast<uint32_t>(VersionString.size()) + 1;
                PrinterName = TextUpTo(d + next, n - next);
            }
            Info06Main = (FirmwareType == 'M' && !VersionString.empty() && VersionID != 0xFF) ? 1 : 0;
        }
        if (SameBytes(d, n, kInfo03Marker, 4)) {
            // The marker match guarantees at least four bytes, so the subtraction cannot wrap. An
            // incomplete entry at the end is dropped.
            uint32_t entries = (n - 4) / kInfo03EntrySize;
            // Info03Count runs on across records, so the limit holds for all of them together and
            // further entries are ignored.
            for (uint32_t k = 0; k < entries && Info03Count < kMaxInfo03; ++k, ++Info03Count)
                Info03Data.insert(Info03Data.end(), d + 4 + k * kInfo03EntrySize,
                                  d + 4 + (k + 1) * kInfo03EntrySize);
        }
        // Records are handled in order, so a later one can replace the type that an earlier one
        // set.
        if (SameBytes(d, n, kFontMarker, 5)) FirmwareType = 'F';
    }
    if (Info03Count == 0) {
        Info03Data.clear();
        Info03Data.shrink_to_fit();
    }
    return true;
}

// Turns a failed allocation into false and drops half-built pieces. The record data may stay
// packed after a failure; RestoreRecords undoes that.
bool TFirmwareFile::RecToRecV2(uint32_t nMaxBlockSize) {
    try {
        return BuildRecV2(nMaxBlockSize);
    } catch (const std::bad_alloc&) {
        Log(kLevelSteps, "RowData NULL \n");
        ClearBlocks();
        return false;
    }
}

// Drops only the pieces and their totals; whether the data in pHexEx are packed does not change.
void TFirmwareFile::ClearBlocks() {
    pRecV2.clear();
    HexExV2Size = HexExV2Record = RecV2Size = RecV2Record = 0;
}

bool TFirmwareFile::MakeBlockForm() {
    // Data already packed from the same start are used again, so another block size needs no move.
    // If StartRec has changed, the records are rebuilt first, because packing has overwritten
    // their headers.
    if (m_blockForm && m_blockStart == StartRec) return true;
    RestoreRecords();
    // Load leaves data records from StartRec on and the end record last;
    // only that shape can be moved and put back.
    if (pRec.size() != RecRecord || StartRec >= RecRecord) return false;
    const uint32_t last = RecRecord - 1;
    const uint8_t dt = static_cast<uint8_t>(DataType());
    if (pRec[last].pRecord[1] != static_cast<uint8_t>(EndType())) return false;
    for (uint32_t i = StartRec; i < last; ++i)
        if (pRec[i].pRecord[1] != dt) return false;
    // Reserved before anything moves: a failure leaves the records whole.
    m_runs.clear();
    // At worst every record starts a run of its own and the end record adds one, so no push_back
    // below has to allocate.
    m_runs.reserve(last - StartRec + 1);

    // Each record's data go to the end of those before it: never past the
    // record itself, so every byte is read before anything overwrites it.
    // The end record, after all the data, stays where it is.
    uint8_t* buf = pHexEx.data();
    const uint32_t ab = AddressBytes();
    m_blockBase = static_cast<uint32_t>(pRec[StartRec].pRecord - buf);
    uint32_t o = 0;
    uint64_t prevEnd = 0;
    for (uint32_t i = StartRec; i < last; ++i) {
        uint8_t* r = buf + (pRec[i].pRecord - buf);
        // Address and length are taken before the move, which may overwrite this record's header.
        const uint32_t a = RecAddress(r);
        const uint32_t dl = RecDataLength(r);
        // A gap or a step back in the addresses starts a new run; adjoining records extend the
        // current one.
        if (m_runs.empty() || a != prevEnd) m_runs.push_back({a, o, 0, i});
        m_runs.back().nLength += dl;
        // Source and target can overlap. For two records with 16 data bytes and three-byte
        // addresses, the data move from offsets 6 and 29 to 0 and 16.
        std::memmove(buf + m_blockBase + o, r + 3 + ab, dl);
        o += dl;
        prevEnd = uint64_t{a} + dl;
    }
    // The end record carries no data to write, only its address, and is
    // always the last entry on its own: were it to continue the last
    // block, the 'Z' entry would carry data no printer answer can end.
    m_runs.push_back({RecAddress(pRec[last].pRecord), o, 0, last});
    // From now on the headers of the moved records are not valid; only their place and nLength in
    // pRec still are, and RestoreRecords and Dump work from those.
    m_blockForm = true;
    m_blockStart = StartRec;
    return true;
}

// Rebuilds every packed record from its run, its place and its stored length. Does nothing if the
// data are not packed.
void TFirmwareFile::RestoreRecords() {
    if (!m_blockForm) return;
    // The pieces point at data that are about to move.
    ClearBlocks();
    uint8_t* buf = pHexEx.data();
    const uint32_t ab = AddressBytes();
    const uint8_t dt = static_cast<uint8_t>(DataType());
    // From the last record back: each goes to where it was, at or after its
    // data, and past the data of every record still to come.
    for (size_t k = m_runs.size() - 1; k-- > 0;) {
        // The loop begins with the run before the last, because the end record was never moved.
        const DATA_RUN& run = m_runs[k];
        uint32_t off = run.nOffset + run.nLength;
        // The first record of the next run is one past the last of this one.
        for (uint32_t i = m_runs[k + 1].nFirstRecord; i-- > run.nFirstRecord;) {
            uint8_t* r = buf + (pRec[i].pRecord - buf);
            const uint32_t len = pRec[i].nLength;
            // Derived from the stored length, since the count byte may be overwritten: 23 - 3 - 4
            // = 16.
            const uint32_t dl = len - ab - 4;
            off -= dl;
            // The data must move before the header is written, because the header's place can
            // still hold these very bytes.
            std::memmove(r + 3 + ab, buf + m_blockBase + off, dl);
            // In a run at 0x1000 with records of 250 bytes, the second one starts 250 bytes in and
            // gets address 0x10FA.
            const uint32_t a = run.nAddress + (off - run.nOffset);
            r[0] = 'S';
            r[1] = dt;
            r[2] = static_cast<uint8_t>(dl + ab + 1);
            for (uint32_t j = 0; j < ab; ++j) r[3 + j] = static_cast<uint8_t>(a >> (8 * (ab - 1 - j)));
            r[len - 1] = RecordChecksum(r, len);
        }
    }
    m_runs.clear();
    m_blockForm = false;
}

// Cuts each run so that no piece crosses a multiple of nMaxBlockSize. With size 0x1000, a run at
// 0x1F00 of 0x2000 bytes gives pieces of 0x100, 0x1000 and 0xF00 bytes, at 0x1F00, 0x2000 and
// 0x3000.
bool TFirmwareFile::BuildRecV2(uint32_t nMaxBlockSize) {
    Log(kLevelSteps, "\n[RecToRecV2]\n");
    Log(kLevelSteps, "  MaxBlockSize      %d\n", static_cast<int>(nMaxBlockSize));
    ClearBlocks();
    // A size of 0 would make the remainders below divide by zero.
    if (nMaxBlockSize == 0 || StartRec >= RecRecord) return false;
    if (!MakeBlockForm()) return false;
    Log(kLevelSteps, "  StartAddress      %08X\n", m_runs.front().nAddress);
    uint64_t total = 0, pieces = 0;
    for (const DATA_RUN& b : m_runs) {
        total += b.nLength;
        const uint64_t r = nMaxBlockSize - (b.nAddress % nMaxBlockSize);
        // Counts the pieces by the same rule the cutting loop follows. The run in the example
        // gives 1 + 0x2EFF / 0x1000 = 3, and an empty run still counts as one.
        pieces += b.nLength <= r ? 1 : 1 + (b.nLength - r + nMaxBlockSize - 1) / nMaxBlockSize;
    }
    if (pieces > SIZE_MAX / sizeof(REC_V2_ENTRY)) return false;
    pRecV2.reserve(static_cast<size_t>(pieces));
    HexExV2Size = static_cast<uint32_t>(total);
    HexExV2Record = static_cast<uint32_t>(m_runs.size());
    for (size_t b = 0; b < m_runs.size(); ++b)
        Log(kLevelDump, "  [%03d] %08X  %08X(%05d)\n", static_cast<int>(b), m_runs[b].nAddress, m_runs[b].nLength,
            static_cast<int>(m_runs[b].nLength));

    // The pieces do not copy their data, so they are valid only while pHexEx stays packed as it
    // is.
    const uint8_t* data = pHexEx.data() + m_blockBase;
    for (const DATA_RUN& b : m_runs) {
        uint64_t r = nMaxBlockSize - (b.nAddress % nMaxBlockSize);
        uint32_t done = 0;
        auto piece = [&](uint32_t len) {
            REC_V2_ENTRY e;
            uint32_t address = static_cast<uint32_t>(b.nAddress + done);
            e.pData = data + b.nOffset + done;
            e.nDataLength = len;
            e.Header[0] = 'S';
            e.Header[1] = 'A';
            // 0x0D equals the number of header bytes after it: four each for address, length and
            // CRC, and one for the checksum.
            e.Header[2] = 0x0D;
            PutBE32(e.Header + 3, address);
            PutBE32(e.Header + 7, len);
            PutBE32(e.Header + 11, qvsupport::Crc32(e.pData, len));
            pRecV2.push_back(e);
            done += len;
        };
        // The end record's run has no data and passes through here as one empty piece that carries
        // just its address.
        if (b.nLength <= r) {
            piece(b.nLength);
            continue;
        }
        // This first piece reaches up to the next multiple of the block size, so all later ones
        // start on one.
        piece(static_cast<uint32_t>(r));
        while (b.nLength - done >= nMaxBlockSize) piece(nMaxBlockSize);
        if (b.nLength - done) piece(b.nLength - done);
    }
    // The last piece comes from the end record's run, which MakeBlockForm always adds, so the list
    // is not empty here.
    pRecV2.back().Header[1] = 'Z';
    for (REC_V2_ENTRY& e : pRecV2) {
        uint32_t sum = 0;
        // As in the records, the first two bytes stay out of the sum, and the complement goes into
        // the last byte.
        for (int i = 2; i <= 14; ++i) sum += e.Header[i];
        e.Header[15] = static_cast<uint8_t>(~sum);
        RecV2Size += e.nDataLength;
    }
    RecV2Record = static_cast<uint32_t>(pRecV2.size());
    return true;
}

void TFirmwareFile::Dump(int32_t nIndex) const {
    auto s = [&](const char* label, const std::string& v) { Log(kLevelSteps, "  %-18s%s\n", label, v.c_str()); };
    auto d = [&](const char* label, uint32_t v) { Log(kLevelSteps, "  %-18s%d\n", label, static_cast<int>(v)); };
    Log(kLevelSteps, "\n[MotFile%d]\n", static_cast<int>(nIndex));
    s("Path", Path);
    s("Name", Name);
    s("Extension", Extension);
    s("DateE", DateE);
    s("DateJ", DateJ);
    Log(kLevelSteps, "  %-18sS%d\n", "Format", static_cast<int>(Format));
    d("DataSize", DataSize);
    d("DataRecord", DataRecord);
    d("MotSize", MotSize);
    d("MotRecord", MotRecord);
    d("HexSize", HexSize);
    d("HexRecord", HexRecord);
    d("HexExSize", HexExSize);
    d("HexExRecord", HexExRecord);
    d("RecSize", RecSize);
    d("RecRecord", RecRecord);
    d("HexExV2Size", HexExV2Size);
    d("HexExV2Record", HexExV2Record);
    d("RecV2Size", RecV2Size);
    d("RecV2Record", RecV2Record);
    Log(kLevelSteps, "  %-18s%02X h\n", "PrinterID", PrinterID);
    d("PrinterID36", PrinterID36);
    s("Title", Title);
    d("StartRec", StartRec);
    Log(kLevelSteps, "  %-18s%c\n", "FirmwareType", FirmwareType);
    d("VersionID", VersionID);
    s("VersionString", VersionString);
    s("PrinterName", PrinterName);
    d("Info06", Info06);
    d("Info06Main", Info06Main);
    d("Info03Count", Info03Count);
    Log(kLevelSteps, "  Info03Data        ");
    for (uint32_t i = 0; i < Info03Count && (i + 1) * kInfo03EntrySize <= Info03Data.size(); ++i)
        Log(kLevelSteps, "%02X%02X%02X ", Info03Data[3 * i], Info03Data[3 * i + 1], Info03Data[3 * i + 2]);
    Log(kLevelSteps, "\n");
    // Testing the level here saves walking through all records when their lines would not be
    // printed.
    if (pDebug && pDebug->GetLevel() >= kLevelRecords) {
        // In the block form a moved record's address comes from its run and
        // the data before it.
        const uint32_t ab = AddressBytes();
        size_t run = 0;
        uint32_t off = 0;
        for (size_t i = 0; i < pRec.size(); ++i) {
            const uint8_t* r = pRec[i].pRecord;
            uint8_t head[3] = {r[3], r[4], r[5]};
            uint32_t dl = RecDataLength(r);
            // Records before the packed range and the end record still have their own headers and
            // are shown from those.
            if (m_blockForm && i >= m_blockStart && i + 1 < pRec.size()) {
                while (run + 1 < m_runs.size() && m_runs[run + 1].nFirstRecord <= i) ++run;
                // Here off counts the packed data bytes passed so far, so its distance from the
                // run's offset is the record's distance from the run's address.
                const uint32_t a = m_runs[run].nAddress + (off - m_runs[run].nOffset);
                for (uint32_t j = 0; j < 3; ++j) head[j] = static_cast<uint8_t>(a >> (8 * (ab - 1 - j)));
                dl = pRec[i].nLength - ab - 4;
                off += dl;
            }
            Log(kLevelRecords, "  [%04d] 00%02X%02X%02X  %08X(%05d)\n", static_cast<int>(i), head[0], head[1],
                head[2], dl, static_cast<int>(dl));
        }
    }
    for (size_t i = 0; i < pRecV2.size(); ++i) {
        const uint8_t* h = pRecV2[i].Header;
        // Shown in header order: address, length with its decimal value, CRC and checksum.
        Log(kLevelDump,
            "  [%04d] %c%c %d %02X%02X%02X%02X  %02X%02X%02X%02X(%05d)  %02X%02X%02X%02X %02X\n",
            static_cast<int>(i), h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10],
            static_cast<int>(pRecV2[i].nDataLength), h[11], h[12], h[13], h[14], h[15]);
    }
    Log(kLevelDump, "\n");
}

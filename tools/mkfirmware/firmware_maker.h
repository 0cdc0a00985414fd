// Builders for firmware fixtures: S-record lines, title and information
// records, whole S28/S37 files, backup files and zip archives. Shared by
// mkfirmware and the tests.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "flashwriter/files/bak_file.h"

namespace fwmake {

using Bytes = std::vector<uint8_t>;

inline Bytes Pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One S-record line. type '2'/'8' take 24-bit addresses, '3'/'7' 32-bit.
// badSum corrupts the checksum; lower writes 's' and lower-case digits.
inline std::string SRecord(char type, uint32_t addr, const Bytes& data, bool lower = false, bool badSum = false) {
    int ab = (type == '3' || type == '7') ? 4 : (type == '1' || type == '9' || type == '0') ? 2 : 3;
    Bytes body;
    body.push_back(static_cast<uint8_t>(data.size() + ab + 1));
    for (int i = ab - 1; i >= 0; --i) body.push_back(static_cast<uint8_t>(addr >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (uint8_t b : body) sum += b;
    body.push_back(static_cast<uint8_t>(~sum ^ (badSum ? 0x01 : 0)));
    std::string s = lower ? "s" : "S";
    s += type;
    char hex[3];
    for (uint8_t b : body) {
        std::snprintf(hex, sizeof hex, lower ? "%02x" : "%02X", b);
        s += hex;
    }
    return s + "\r\n";
}

inline uint8_t Reverse(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}

// Title data in the short form: id, ~id, reversed id, ~reversed, title text.
inline Bytes TitleData(uint8_t id, const std::string& title) {
    uint8_t rv = Reverse(id);
    return Cat({{id, static_cast<uint8_t>(~id), rv, static_cast<uint8_t>(~rv)}, Text(title)});
}

// Title data in the extended form: 01 7F 80 FE, five digits, title text.
inline Bytes TitleData36(uint32_t id36, const std::string& title) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", id36 % 100000);
    return Cat({{0x01, 0x7F, 0x80, 0xFE}, Text(digits), Text(title)});
}

inline Bytes Info06Data(char kind, uint8_t versionId, const std::string& version, const std::string& printer,
                        int nuls = 2) {
    Bytes d = {0x06, 0xF9, 0x60, 0x9F, static_cast<uint8_t>(kind), versionId};
    Bytes v = Text(version);
    d.insert(d.end(), v.begin(), v.end());
    if (nuls >= 1) d.push_back(0);
    Bytes p = Text(printer);
    d.insert(d.end(), p.begin(), p.end());
    if (nuls >= 2) d.push_back(0);
    return d;
}

inline Bytes Info03Data(int entries, uint8_t first = 0) {
    Bytes d = {0x03, 0xFC, 0xC0, 0x3F};
    for (int i = 0; i < entries; ++i) {
        d.push_back(static_cast<uint8_t>(first + i));
        d.push_back(0x10);
        d.push_back(0x20);
    }
    return d;
}

inline Bytes FontMarkerData() { return {0x01, 0xFE, 0x80, 0x7F, 0x43}; }

constexpr uint32_t kInfoAddress = 0xBFFF00;

// An S28 (or S37) file built line by line.
struct Mot {
    bool wide = false;
    std::string text;
    char DataType() const { return wide ? '3' : '2'; }
    char EndType() const { return wide ? '7' : '8'; }
    Mot& Title(uint8_t id, const std::string& title) { return Rec(0, TitleData(id, title)); }
    Mot& Info(const Bytes& d) { return Rec(kInfoAddress, d); }
    Mot& Rec(uint32_t addr, const Bytes& d) {
        text += SRecord(DataType(), addr, d);
        return *this;
    }
    // Data records of `each` bytes from addr, n of them, contiguous.
    Mot& Data(uint32_t addr, size_t each, int n, uint8_t seed = 1) {
        for (int i = 0; i < n; ++i) Rec(addr + static_cast<uint32_t>(i * each), Pattern(each, seed + i));
        return *this;
    }
    Mot& End(uint32_t addr = 0) {
        text += SRecord(EndType(), addr, {});
        return *this;
    }
};

// A main firmware: title, Info06, data, end.
inline std::string MainFirmware(uint8_t id, char kind, uint8_t versionId, const std::string& version,
                                uint32_t dataAddr = 0x1000, int records = 2) {
    Mot m;
    m.Title(id, "TITLE").Info(Info06Data(kind, versionId, version, "PRN")).Data(dataAddr, 32, records).End();
    return m.text;
}

struct Bak {
    uint16_t headerLen = 256;
    uint8_t version = 1;
    std::string model = "QV-100\r\n";
    std::string firmware = "1.00";
    std::string date = "2026/01/02 03:04";
    std::string font = "FONT-A";
    uint8_t logoKeep = 1, settingsKeep = 1;
    Bytes logo = Pattern(40, 0x11);
    Bytes settings = Pattern(20, 0x55);
    uint32_t crc = 0xDEADBEEF;
    // Lengths written into the header (default: the parts' sizes).
    int64_t logoLen = -1, settingsLen = -1;

    Bytes Build() const {
        BAK_HEADER h;
        std::memset(&h, 0, sizeof h);
        h.ulHeaderLen = headerLen;
        h.cHeaderVersion = version;
        std::memcpy(h.szModelName, model.data(), std::min<size_t>(model.size(), MAX_NAME));
        std::memcpy(h.szFirmwareVersion, firmware.data(), std::min<size_t>(firmware.size(), MAX_NAME));
        std::memcpy(h.szBackupDate, date.data(), std::min<size_t>(date.size(), MAX_DATE));
        std::memcpy(h.szFontName, font.data(), std::min<size_t>(font.size(), MAX_NAME));
        h.cLogoDataKeep = logoKeep;
        h.cPrinterSettingsKeep = settingsKeep;
        h.nLogoDataLen = logoLen >= 0 ? static_cast<uint32_t>(logoLen) : static_cast<uint32_t>(logo.size());
        h.nPrinterInfoLen =
            settingsLen >= 0 ? static_cast<uint32_t>(settingsLen) : static_cast<uint32_t>(settings.size());
        h.ulCrc32 = crc;
        Bytes out(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
        if (headerLen > out.size()) out.resize(headerLen, 0);
        out.resize(headerLen);
        out.insert(out.end(), logo.begin(), logo.end());
        out.insert(out.end(), settings.begin(), settings.end());
        return out;
    }
};

struct ZipEntry {
    std::string name;
    Bytes data;
    bool link = false;     // a Unix symbolic link entry (data = target)
    bool stored = false;   // kept as it is instead of deflated (folders always are)
};

namespace zipdetail {

inline void Put(Bytes& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Raw deflate (no zlib header), as zip members carry it.
inline bool RawDeflate(const Bytes& in, Bytes* out) {
    z_stream s{};
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out->resize(deflateBound(&s, static_cast<uLong>(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out->data();
    s.avail_out = static_cast<uInt>(out->size());
    int rc = deflate(&s, Z_FINISH);
    out->resize(s.total_out);
    deflateEnd(&s);
    return rc == Z_STREAM_END;
}

}  // namespace zipdetail

// Writes a zip archive: local headers with the data, the central directory
// and its end record (no ZIP64: members and archive stay below 4 GiB).
// False on failure.
inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    using zipdetail::Put;
    constexpr uint16_t kVersion = 20;                 // 2.0: deflate, folders
    constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;   // 1980-01-01, 00:00
    constexpr uint64_t kMax32 = 0xFFFFFFFEu;
    if (entries.size() >= 0xFFFF) return false;
    Bytes body, dir;
    for (const ZipEntry& e : entries) {
        bool folder = !e.name.empty() && e.name.back() == '/';
        uint16_t method = (folder || e.stored) ? 0 : 8;
        Bytes packed;
        if (method == 8 && !zipdetail::RawDeflate(e.data, &packed)) return false;
        const Bytes& data = method == 8 ? packed : e.data;
        uint32_t crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
        if (e.data.size() > kMax32 || data.size() > kMax32 || body.size() > kMax32 || e.name.size() > 0xFFFF)
            return false;
        uint64_t offset = body.size();
        // The fields local header and directory record share.
        Bytes common;
        Put(common, 0, 2);   // flags
        Put(common, method, 2);
        Put(common, 0, 2);   // time
        Put(common, kDosDate, 2);
        Put(common, crc, 4);
        Put(common, data.size(), 4);
        Put(common, e.data.size(), 4);
        Put(common, e.name.size(), 2);
        Put(common, 0, 2);   // extra field length

        Put(body, 0x04034b50, 4);
        Put(body, kVersion, 2);
        body.insert(body.end(), common.begin(), common.end());
        body.insert(body.end(), e.name.begin(), e.name.end());
        body.insert(body.end(), data.begin(), data.end());

        Put(dir, 0x02014b50, 4);
        Put(dir, (e.link ? 3u << 8 : 0u) | kVersion, 2);   // made by Unix for a link
        Put(dir, kVersion, 2);
        dir.insert(dir.end(), common.begin(), common.end());
        Put(dir, 0, 2);   // comment length
        Put(dir, 0, 2);   // disk
        Put(dir, 0, 2);   // internal attributes
        Put(dir, e.link ? (0120777u << 16) : 0u, 4);
        Put(dir, offset, 4);
        dir.insert(dir.end(), e.name.begin(), e.name.end());
    }
    if (body.size() > kMax32 || dir.size() > kMax32) return false;
    Bytes end;
    Put(end, 0x06054b50, 4);
    Put(end, 0, 2);   // this disk
    Put(end, 0, 2);   // disk with the directory
    Put(end, entries.size(), 2);
    Put(end, entries.size(), 2);
    Put(end, dir.size(), 4);
    Put(end, body.size(), 4);
    Put(end, 0, 2);   // comment length

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size() &&
              std::fwrite(dir.data(), 1, dir.size(), f) == dir.size() &&
              std::fwrite(end.data(), 1, end.size(), f) == end.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace fwmake

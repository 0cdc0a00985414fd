// Builders for firmware fixtures: S-record lines, title and information
// records, whole S28/S37 files, backup files and zip archives (through
// minizip's writer). Shared by mkfirmware and the tests.
#pragma once
#include <minizip/zip.h>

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
    bool link = false;   // a Unix symbolic link entry (data = target)
};

// Writes a zip archive with minizip's writer. False on failure.
inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        uLong madeBy = 0;
        if (e.link) {
            info.external_fa = (0120777ul << 16);
            madeBy = 3u << 8;   // Unix
        }
        bool folder = !e.name.empty() && e.name.back() == '/';
        int level = folder ? 0 : Z_DEFAULT_COMPRESSION;
        int method = folder ? 0 : Z_DEFLATED;
        if (zipOpenNewFileInZip4_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0,
                                    0) != ZIP_OK) {
            ok = false;
            break;
        }
        if (!e.data.empty() &&
            zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
            ok = false;
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    return ok;
}

}  // namespace fwmake

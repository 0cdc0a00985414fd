/*
 * Reads a backup file into a header and up to two data parts, the logo data and then the printer
 * settings. Load checks the header before it reserves any data, reads both parts from one file
 * position that moves forward, and marks the object loaded only at its very end. After a failed
 * Load the fields may therefore be partly filled while IsLoaded stays false. The parts are owned
 * here until Clear, the next Load or destruction.
 */
#include "flashwriter/files/bak_file.h"

#include <cstdio>
#include <cstring>

#include "platform/file_access.h"
#include "support/debug.h"

namespace {

constexpr size_t kHeaderSize = sizeof(BAK_HEADER);
constexpr uint8_t kHeaderVersion = 1;
constexpr size_t kMaxNameChars = 29;   // names must be shorter than 30 characters
constexpr int32_t kDumpLevel = 30;

// Reads one data part of n bytes at the current position into d.
int32_t ReadPart(qvplatform::TReadFile& f, uint64_t remaining, uint8_t keep, uint32_t n, RST_DATA* d) {
    // A part that is not kept takes no bytes from the file, whatever length the header gives, so
    // the next part is read from the same position.
    d->byDataKeep = keep;
    if (!keep) {
        d->nSize = 0;
        return TBakFile::kOk;
    }
    d->nSize = n;
    // A length beyond the file's end can never be read: refuse it before reserving.
    if (n > remaining) return TBakFile::kBadData;
    try {
        d->pbyUpdate.assign(n, 0);
    } catch (...) {
        return TBakFile::kNoMemory;
    }
    // A kept part of length 0 succeeds without a read and leaves an empty vector, so an empty
    // vector alone does not mean the part was absent. A short read fails.
    if (n && f.Read(d->pbyUpdate.data(), n) != static_cast<int64_t>(n)) return TBakFile::kBadData;
    return TBakFile::kOk;
}

}  // namespace

TBakFile::TBakFile(std::string fileName) : FileName(std::move(fileName)) {}

// The width bounds the scan, so a field filled to its last byte without a NUL is still read
// correctly.
std::string TBakFile::FieldText(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

void TBakFile::Clear() {
    std::memset(&BakHeader, 0, sizeof BakHeader);
    Rst.LogoData.pbyUpdate.clear();
    Rst.LogoData.pbyUpdate.shrink_to_fit();
    Rst.LogoData.nSize = 0;
    Rst.SettingData.pbyUpdate.clear();
    Rst.SettingData.pbyUpdate.shrink_to_fit();
    Rst.SettingData.nSize = 0;
    bLoaded = false;
}

int32_t TBakFile::Load() {
    if (bLoaded) Clear();
    if (FileName.empty()) return kNoName;
    if (qvplatform::GetPathKind(FileName, true) != qvplatform::PathKind::File) return kNotFound;
    // After a failed Load bLoaded is false and Clear was not called above, so leftovers of that
    // attempt are reset here.
    std::memset(&BakHeader, 0, sizeof BakHeader);
    Rst = RST_INFO{};

    {
        qvplatform::TReadFile f;
        if (!f.Open(FileName) || f.Read(&BakHeader, kHeaderSize) != static_cast<int64_t>(kHeaderSize))
            return kBadHeader;
    }
    // A name field without a NUL measures 32 and is refused too, so the names copied to Rst are
    // always terminated.
    if (BakHeader.cHeaderVersion != kHeaderVersion ||
        strnlen(BakHeader.szModelName, MAX_NAME) > kMaxNameChars ||
        strnlen(BakHeader.szFontName, MAX_NAME) > kMaxNameChars)
        return kBadHeader;
    std::memcpy(Rst.szModelName, BakHeader.szModelName, MAX_NAME);
    std::memcpy(Rst.szFontName, BakHeader.szFontName, MAX_NAME);
    Rst.ulCrc32 = BakHeader.ulCrc32;

    if (BakHeader.cLogoDataKeep == 0 && BakHeader.cPrinterSettingsKeep == 0) return kBadData;

    qvplatform::TReadFile f;
    if (!f.Open(FileName)) return kOpenFailed;
    int64_t size = f.Size();
    // At least one byte must follow the header: with ulHeaderLen 256 a file of 256 bytes is
    // refused. The subtraction below therefore cannot wrap.
    if (size < 0 || size <= static_cast<int64_t>(BakHeader.ulHeaderLen)) return kBadData;
    if (!f.Seek(BakHeader.ulHeaderLen)) return kBadData;
    uint64_t remaining = static_cast<uint64_t>(size) - BakHeader.ulHeaderLen;

    int32_t rc = ReadPart(f, remaining, BakHeader.cLogoDataKeep, BakHeader.nLogoDataLen, &Rst.LogoData);
    if (rc != kOk) return rc;
    // With 1000 bytes and a header of 256, 744 remain; 500 bytes of logo data leave 244, so a
    // settings length of 245 gives kBadData.
    remaining -= Rst.LogoData.pbyUpdate.size();
    rc = ReadPart(f, remaining, BakHeader.cPrinterSettingsKeep, BakHeader.nPrinterInfoLen, &Rst.SettingData);
    if (rc != kOk) return rc;
    bLoaded = true;
    return kOk;
}

void TBakFile::DumpHeader(TDebug* pDebug) const {
    if (!pDebug) return;
    const BAK_HEADER& h = BakHeader;
    auto line = [&](const char* label, const std::string& value) {
        pDebug->Print(kDumpLevel, "  %-28s%s \n", label, value.c_str());
    };
    auto num = [](const char* fmt, unsigned long v) {
        char b[32];
        std::snprintf(b, sizeof b, fmt, v);
        return std::string(b);
    };
    pDebug->Print(kDumpLevel, "\n[BAK File Header]\n");
    line("ulHeaderLen", num("%lu", h.ulHeaderLen));
    line("cHeaderVersion", num("%lu", h.cHeaderVersion));
    line("szModelName[MAX_NAME]", FieldText(h.szModelName, MAX_NAME));
    line("szFirmwareVersion[MAX_ NAME]", FieldText(h.szFirmwareVersion, MAX_NAME));
    line("szBackupDate[MAX_DATE]", FieldText(h.szBackupDate, MAX_DATE));
    line("szFontName[MAX_NAME]", FieldText(h.szFontName, MAX_NAME));
    line("cLogoDataKeep", num("%lx", h.cLogoDataKeep));
    line("cPrinterSettingsKeep", num("%lx", h.cPrinterSettingsKeep));
    line("cFirmwareKeep", num("%lx", h.cFirmwareKeep));
    // The lengths are shown as signed 32-bit numbers, so 0xFFFFFFFF prints as -1.
    line("nLogoDataLen", num("%ld", static_cast<long>(static_cast<int32_t>(h.nLogoDataLen))));
    line("nPrinterInfoLen", num("%ld", static_cast<long>(static_cast<int32_t>(h.nPrinterInfoLen))));
    line("nFirmwareLen", num("%ld", static_cast<long>(static_cast<int32_t>(h.nFirmwareLen))));
    line("ulCrc32", num("%lx", h.ulCrc32));
    pDebug->Print(kDumpLevel, "\n[RST_INFO]\n");
    line("szModelName[MAX_NAME]", FieldText(Rst.szModelName, MAX_NAME));
    line("szFontName[MAX_NAME]", FieldText(Rst.szFontName, MAX_NAME));
    line("ulCrc32", num("%lx", Rst.ulCrc32));
    auto part = [&](const char* keep, const char* size, const char* first, const RST_DATA& d) {
        line(keep, num("%lu", d.byDataKeep));
        line(size, num("%ld", static_cast<long>(static_cast<int32_t>(d.nSize))));
        // An empty part has no first byte to show.
        if (!d.pbyUpdate.empty()) line(first, num("%lx", d.pbyUpdate[0]));
    };
    part("LogoData byDataKeep", "LogoData nSize", "LogoData pbyUpdate", Rst.LogoData);
    part("SettingData byDataKeep", "SettingData nSize", "SettingData pbyUpdate", Rst.SettingData);
}

// TBakFile: reads a backup file (a 256-byte header, then the logo data part
// and the printer settings part) for restoring a printer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TDebug;

constexpr int MAX_NAME = 32;
constexpr int MAX_DATE = 20;

#pragma pack(push, 1)
struct BAK_HEADER {
    uint16_t ulHeaderLen;
    uint8_t cHeaderVersion;
    uint8_t reserved1;
    char szModelName[MAX_NAME];
    char szFirmwareVersion[MAX_NAME];
    char szBackupDate[MAX_DATE];
    char szFontName[MAX_NAME];
    uint8_t cLogoDataKeep;
    uint8_t cPrinterSettingsKeep;
    uint8_t cFirmwareKeep;
    uint8_t reserved2;
    uint32_t nLogoDataLen;
    uint32_t nPrinterInfoLen;
    uint32_t nFirmwareLen;
    uint32_t ulCrc32;
    uint8_t reserved3[116];
};
#pragma pack(pop)
static_assert(sizeof(BAK_HEADER) == 256, "BAK_HEADER is the file's first 256 bytes");

struct RST_DATA {
    uint8_t byDataKeep = 0;
    uint32_t nSize = 0;
    std::vector<uint8_t> pbyUpdate;   // owned; empty when the part is not kept
};

struct RST_INFO {
    char szModelName[MAX_NAME] = {};
    char szFontName[MAX_NAME] = {};
    uint32_t ulCrc32 = 0;
    RST_DATA LogoData;
    RST_DATA SettingData;
};

class TBakFile {
public:
    // Load results.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNoMemory = -1;
    static constexpr int32_t kNoName = -3;
    static constexpr int32_t kNotFound = -4;
    static constexpr int32_t kOpenFailed = -5;
    static constexpr int32_t kBadHeader = -6;
    static constexpr int32_t kBadData = -7;

    explicit TBakFile(std::string fileName);
    ~TBakFile() { Clear(); }
    TBakFile(const TBakFile&) = delete;
    TBakFile& operator=(const TBakFile&) = delete;

    // 0 on success, else one of the negative results above.
    int32_t Load();
    void Clear();
    bool IsLoaded() const { return bLoaded; }
    const BAK_HEADER& Header() const { return BakHeader; }
    const RST_INFO& RstInfo() const { return Rst; }
    // The header and RST_INFO lines at level 30.
    void DumpHeader(TDebug* pDebug) const;

    // A header text (bounded by its field) as a string.
    static std::string FieldText(const char* p, size_t width);

private:
    std::string FileName;
    bool bLoaded = false;
    BAK_HEADER BakHeader{};
    RST_INFO Rst;
};

// Backup files: header checks, the two data parts, and what the firmware
// file loader makes of them.
#include <gtest/gtest.h>

#include "files/fw_fixture.h"
#include "flashwriter/files/bak_file.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/result_codes.h"
#include "support/debug.h"
#include "support/message_capture.h"

using namespace fwfix;

namespace {
// Writes the bytes as x.bak, replacing the file of the call before, and loads them with a new
// TBakFile, so no state passes from one case to the next.
int32_t LoadBak(const TempDir& dir, const Bytes& bytes) {
    WriteFile(dir / "x.bak", bytes);
    TBakFile b(dir / "x.bak");
    return b.Load();
}
}  // namespace

TEST(BakFile, LoadResults) {
    TempDir dir;
    // Starts from a default Bak, which the first row expects to load, and applies one change, so a
    // failing row points at that change.
    auto with = [](auto change) {
        Bak b;
        change(b);
        return b.Build();
    };
    // The model takes 29 characters but not 30. The last row guards the length sum: with a
    // 300-byte header, 300 + 0xFFFFFFF0 wraps to 284 in 32 bits, which would look like a position
    // inside the file.
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t rc;
    } cases[] = {
        {"both parts", Bak().Build(), TBakFile::kOk},
        {"header version 2", with([](Bak& b) { b.version = 2; }), TBakFile::kBadHeader},
        {"model of 30 characters", with([](Bak& b) { b.model = std::string(30, 'M'); }), TBakFile::kBadHeader},
        {"model of 29 characters", with([](Bak& b) { b.model = std::string(29, 'M'); }), TBakFile::kOk},
        {"font of 30 characters", with([](Bak& b) { b.font = std::string(30, 'F'); }), TBakFile::kBadHeader},
        {"nothing kept", with([](Bak& b) { b.logoKeep = b.settingsKeep = 0; }), TBakFile::kBadData},
        {"header cut short", [] { Bytes h = Bak().Build(); h.resize(200); return h; }(), TBakFile::kBadHeader},
        {"file of exactly the header length",
         with([](Bak& b) { b.logo.clear(); b.settings.clear(); b.logoLen = 10; b.settingsLen = 10; }),
         TBakFile::kBadData},
        {"logo part cut short", with([](Bak& b) { b.logoLen = 41; b.settings.clear(); b.settingsKeep = 0; }),
         TBakFile::kBadData},
        {"settings part cut short", with([](Bak& b) { b.settingsLen = 21; }), TBakFile::kBadData},
        {"lengths far beyond the file", with([](Bak& b) { b.logoLen = 0xFFFFFFF0; }), TBakFile::kBadData},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadBak(dir, c.bytes), c.rc) << c.what;

    // An empty name has a code of its own; a name that leads to no file and one that leads to a
    // folder share kNotFound.
    TBakFile none("");
    EXPECT_EQ(none.Load(), TBakFile::kNoName);
    TBakFile missing(dir / "missing.bak");
    EXPECT_EQ(missing.Load(), TBakFile::kNotFound);
    TBakFile folder(dir.path);
    EXPECT_EQ(folder.Load(), TBakFile::kNotFound);
}

TEST(BakFile, PartsAreReadFromTheHeaderLength) {
    TempDir dir;
    Bak b;
    b.headerLen = 300;   // the data starts after a longer header
    b.logoKeep = 0;
    b.logo.clear();
    b.logoLen = 99;   // ignored: the logo part is not kept
    WriteFile(dir / "s.bak", b.Build());
    TBakFile f(dir / "s.bak");
    ASSERT_EQ(f.Load(), TBakFile::kOk);
    EXPECT_TRUE(f.IsLoaded());
    EXPECT_EQ(f.RstInfo().LogoData.nSize, 0u);
    EXPECT_TRUE(f.RstInfo().LogoData.pbyUpdate.empty());
    EXPECT_EQ(f.RstInfo().SettingData.byDataKeep, 1);
    // Equality here shows that reading began at byte 300: counting the 99 bytes of the logo that
    // is not kept would have started it at 399.
    EXPECT_EQ(f.RstInfo().SettingData.pbyUpdate, b.settings);
    EXPECT_EQ(f.RstInfo().ulCrc32, 0xDEADBEEFu);

    // Loading again starts afresh; Clear empties everything.
    ASSERT_EQ(f.Load(), TBakFile::kOk);
    f.Clear();
    EXPECT_FALSE(f.IsLoaded());
    EXPECT_EQ(f.RstInfo().SettingData.nSize, 0u);
    EXPECT_EQ(f.Header().cHeaderVersion, 0);
}

TEST(BakFile, LoaderTitleAndPrinterName) {
    TempDir dir;
    Bak b;
    // The text fields carry line ends. The title drops them so that it stays one line, while
    // PrinterName keeps the model as stored.
    b.model = "ABC\r\n";
    b.firmware = "2.10\r\n";
    b.date = "2026/05/06 07:08\n";
    WriteFile(dir / "unit.BAK", b.Build());
    TFirmwareFile f(nullptr);
    ASSERT_EQ(f.Load(dir / "unit.BAK"), RC_UPDATE_OK);
    EXPECT_EQ(f.FirmwareType, 'S');
    EXPECT_EQ(f.Title, "ABC 2.10 was backed up at 2026/05/06 07:08.");
    EXPECT_EQ(f.PrinterName, "ABC\r\n");
    ASSERT_NE(f.pBak, nullptr);
    EXPECT_EQ(f.pBak->RstInfo().LogoData.pbyUpdate, b.logo);

    // A header the backup reader refuses turns into the loader's RC_FILE_FORMAT and leaves pBak
    // null. This loader gets a log because the refusal is also expected as a line of text.
    b.version = 9;
    WriteFile(dir / "bad.bak", b.Build());
    TDebug log;
    log.SetLevel(30);
    MessageCapture cap;
    TFirmwareFile bad(&log);
    EXPECT_EQ(bad.Load(dir / "bad.bak"), RC_FILE_FORMAT);
    EXPECT_EQ(bad.pBak, nullptr);
    EXPECT_NE(cap.Text().find("  BAK File ERROR\n"), std::string::npos);
}

// Dump output compared byte for byte with golden files in data/. Run with
// QVLNK_UPDATE_GOLDEN=1 to rewrite them after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "files/fw_fixture.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/files/firmware_file_list.h"
#include "flashwriter/result_codes.h"
#include "support/debug.h"
#include "support/message_capture.h"
#include "portable_env.h"

using namespace fwfix;
namespace fs = std::filesystem;

namespace {

// 2026-03-04 05:06 UTC.
constexpr std::time_t kStamp = 1772600760;

// Pins the time zone to UTC while a test runs, so that local times in a dump don't depend on the
// machine. The old value is copied into a string before SetEnv, as the pointer from getenv need
// not survive a change; had tells an unset TZ from one set to an empty text.
struct UtcZone {
    std::string old;
    bool had = false;
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) had = true, old = tz;
        qvtest::SetEnv("TZ", "UTC");
        qvtest::ResetTimeZone();
    }
    ~UtcZone() {
        if (had) qvtest::SetEnv("TZ", old);
        else qvtest::UnsetEnv("TZ");
        qvtest::ResetTimeZone();
    }
};

void Stamp(const std::string& path) {
    // The file clock may count from another epoch than the system clock, so kStamp is carried over
    // as a distance from now: both clocks are read and the difference is applied to the file
    // clock.
    auto t = fs::file_time_type::clock::now() +
             std::chrono::duration_cast<fs::file_time_type::duration>(
                 std::chrono::system_clock::from_time_t(kStamp) - std::chrono::system_clock::now());
    fs::last_write_time(path, t);
}

void ExpectGolden(const std::string& file, std::string text, const std::string& dir) {
    for (size_t p; (p = text.find(dir)) != std::string::npos;) text.replace(p, dir.size(), "@DIR@");
    fs::path golden = fs::path(QVLNK_SOURCE_DIR) / "tests" / "files" / "data" / file;
    if (std::getenv("QVLNK_UPDATE_GOLDEN")) WriteFile(golden.string(), text);
    Bytes want = ReadFile(golden.string());
    EXPECT_EQ(text, std::string(want.begin(), want.end())) << golden;
}

}  // namespace

TEST(DumpGolden, FirmwareFileAllLevels) {
    UtcZone utc;
    TempDir dir;
    Mot m;
    m.Title(0x3A, "MAIN FIRMWARE  ")
        .Info(Info06Data('M', 12, "1.2A", "QV-100"))
        .Info(Info03Data(4, 0x20))
        .Data(0x00FFC0, 32, 4)   // crosses the 0x010000 boundary
        .Data(0x020000, 16, 1)
        .End(0);
    WriteFile(dir / "Main.mot", m.text);
    Stamp(dir / "Main.mot");
    TDebug log;
    log.SetLevel(40);
    TFirmwareFile f(&log);
    ASSERT_EQ(f.Load(dir / "Main.mot"), RC_UPDATE_OK);
    // Opened after Load, so the golden file holds the dump alone and no messages from loading.
    MessageCapture cap;
    ASSERT_TRUE(f.RecToRecV2(0x10000));
    f.Dump(0);
    ExpectGolden("dump_main_mot.txt", cap.Text(), dir.path);
}

TEST(DumpGolden, BackupFileHeader) {
    UtcZone utc;
    TempDir dir;
    Bak b;
    WriteFile(dir / "unit.bak", b.Build());
    Stamp(dir / "unit.bak");
    TDebug log;
    log.SetLevel(30);
    // Here the capture is opened before AddFile, so whatever adding the file logs is part of the
    // golden text too.
    MessageCapture cap;
    TFirmwareFileList l(&log);
    ASSERT_EQ(l.AddFile(dir / "unit.bak"), RC_UPDATE_OK);
    l.DumpFile(0);
    l.DumpFile(1);
    ExpectGolden("dump_unit_bak.txt", cap.Text(), dir.path);
}

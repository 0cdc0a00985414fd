// The fuzz seeds are mkfirmware output: each must still load (or fail) the
// way it was made to, or the fuzzers start from nothing useful.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/fw_fixture.h"
#include "flashwriter/files/bak_file.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/files/firmware_file_list.h"
#include "flashwriter/result_codes.h"

using namespace fwfix;

namespace {
std::string Seed(const char* target, const char* name) {
    return (std::filesystem::path(QVLNK_SOURCE_DIR) / "fuzz" / "corpus" / target / name).string();
}
}  // namespace

TEST(SeedCorpus, FirmwareSeedsLoad) {
    TempDir dir;
    for (const char* name : {"s28_resplit", "s37", "lower_id36_info03_font", "boot_v2_cut", "mox"}) {
        Bytes seed = ReadFile(Seed("firmware_file_load", name));
        // ReadFile gives no bytes for a file it can't open, and seed[0] below must not be read
        // from an empty vector.
        ASSERT_FALSE(seed.empty()) << name;
        // The seed's first byte isn't firmware: its low bit picks the extension, odd for .mox and
        // even for .mot, and the rest is the file's content.
        std::string path = dir / ((seed[0] & 1) ? "main.mox" : "main.mot");
        WriteFile(path, Bytes(seed.begin() + 1, seed.end()));
        TFirmwareFile f(nullptr);
        EXPECT_EQ(f.Load(path), RC_UPDATE_OK) << name;
        EXPECT_TRUE(f.RecToRecV2(4096)) << name;
    }
}

TEST(SeedCorpus, BackupAndPackageSeeds) {
    struct Case {
        const char* name;
        int32_t rc;
    } baks[] = {{"both_parts", TBakFile::kOk}, {"settings_only", TBakFile::kOk}, {"bad_version", TBakFile::kBadHeader}};
    for (const Case& c : baks) {
        TBakFile b(Seed("bak_file_load", c.name));
        EXPECT_EQ(b.Load(), c.rc) << c.name;
    }
    TempDir dir;
    struct Pkg {
        const char* name;
        int32_t rc;
        uint32_t files;
    } pkgs[] = {{"mixed", RC_UPDATE_OK, 2}, {"sfx", RC_UPDATE_OK, 2}, {"traversal", RC_FILE_OPEN, 0}};
    // The seeds have no extension, so each is copied under a .zip name. The traversal package must
    // fail and leave the list at 0 files.
    for (const Pkg& p : pkgs) {
        std::string path = dir / (std::string(p.name) + ".zip");
        WriteFile(path, ReadFile(Seed("firmware_package", p.name)));
        TFirmwareFileList l(nullptr);
        EXPECT_EQ(l.AddFile(path), p.rc) << p.name;
        EXPECT_EQ(l.Count(), p.files) << p.name;
    }
}

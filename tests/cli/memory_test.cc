// The printer's memory: key codes, NV graphics, customize values, backup
// and restore, flash upload.
#include "cli/cli_fixture.h"

namespace {

using namespace qvcli_test;

// Drives the commands that read or write a printer's memory against one simulated printer, and
// compares the program's output and files with what that printer holds or received. Each test gets
// a new printer and an empty temporary folder, so no state passes between tests. Within a test the
// order matters: the backup taken first is the very data that restore must send back.
class CliMemory : public ::testing::Test {
protected:
    PtyPrinter printer;
    qvupdate::TempFolder dir;
};

TEST_F(CliMemory, KeycodesAndNvGraphic) {
    CliResult text = RunQvlnk({"keycodes", printer.Target()});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "G1 G2\n");
    json j = OneJson(RunQvlnk({"keycodes", "--json", printer.Target()}));
    EXPECT_EQ(j["keycodes"], json::array({"G1", "G2"}));

    std::string bmp = dir.Path("g2.bmp");
    json nv = OneJson(RunQvlnk({"nv", "--json", printer.Target(), "G2", bmp}));
    EXPECT_EQ(nv.value("ok", false), true) << nv.dump();
    EXPECT_EQ(nv.value("multi_tone", false), true);
    EXPECT_EQ(ReadFile(bmp).substr(0, 2), "BM");
    // ZZ is not among the key codes listed above. The word has a valid form, so this ends with 1,
    // unlike the three-character G12, which is refused as usage with 2.
    CliResult missing = RunQvlnk({"nv", printer.Target(), "ZZ", dir.Path("zz.bmp")});
    EXPECT_EQ(missing.exitCode, 1) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "ZZ")) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "qvlnk keycodes " + printer.Target())) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("zz.bmp")));
}

TEST_F(CliMemory, CustomizeBackupAndRestore) {
    std::string commands = dir.Path("settings.bin");
    json c = OneJson(RunQvlnk({"customize", "--json", printer.Target(), commands}));
    ASSERT_EQ(c.value("ok", false), true) << c.dump();
    EXPECT_EQ(c["top_logo"], true);
    EXPECT_EQ(c["bottom_logo"], false);
    EXPECT_EQ(c["extension"], json::array({0x31, 0x32, 0x33, 0x34, 0x35}));
    EXPECT_EQ(c["values"]["03"], 30);
    EXPECT_TRUE(c["values"]["07"].is_null());
    EXPECT_FALSE(ReadFile(commands).empty());

    std::string bak = dir.Path("printer.bak");
    CliResult b = RunQvlnk({"backup", printer.Target(), bak});
    ASSERT_EQ(b.exitCode, 0) << b.err;
    std::string saved = ReadFile(bak);
    // An empty backup would be found in any received data, and the last check would then prove
    // nothing.
    ASSERT_FALSE(saved.empty());
    // Drops what the backup run sent, so that only the bytes of restore are searched.
    printer.model.ClearReceived();
    CliResult r = RunQvlnk({"restore", printer.Target(), bak});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(printer.model.WaitReceived(saved.size(), 5000));
    qvsim::Bytes got = printer.model.Received();
    // Restore may send other bytes before or after, but the backup itself must arrive unchanged
    // and in one piece.
    EXPECT_NE(std::string(got.begin(), got.end()).find(saved), std::string::npos);
}

// A writer run that fails says so on one line: the writer's message with
// its continuation lines joined.
TEST_F(CliMemory, AFailedRestoreIsOneLine) {
    fwmake::Bytes bak = fwmake::Bak().Build();   // for another model than this printer
    std::string file = dir.Write("other.bak", std::string(bak.begin(), bak.end()));
    CliResult r = RunQvlnk({"restore", "-q", printer.Target(), file});
    EXPECT_EQ(r.exitCode, 8) << r.err;
    EXPECT_TRUE(Contains(r.err, "writer code")) << r.err;
    // The first line break must be the last character. An empty text would also pass, as npos
    // equals 0 - 1, but the check for the writer code above rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(Contains(r.err, "\t")) << r.err;
}

TEST_F(CliMemory, UploadWritesSRecords) {
    std::string mot = dir.Path("flash.mot");
    CliResult r = RunQvlnk({"upload", "--json", printer.Target(), "00000000:00000100", mot});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = OneJson(r);
    // The default of 1 makes a missing address fail, as the expected address is 0 itself.
    EXPECT_EQ(j.value("address", 1u), 0u);
    EXPECT_EQ(j.value("length", 0u), 0x100u);
    std::string text = ReadFile(mot);
    EXPECT_EQ(text.substr(0, 2), "S2") << text;
}

// A plain name in the current folder, as a user types it.
TEST_F(CliMemory, UploadTakesAPlainFileName) {
    CliOptions o;
    // The temporary folder becomes the working folder, so the bare name must end up there.
    o.workDir = dir.Path("");
    CliResult r = RunQvlnk({"upload", printer.Target(), "0:100", "up.mot"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.Path("up.mot")).substr(0, 2), "S2");
}

}  // namespace

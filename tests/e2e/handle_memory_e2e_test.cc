// The printer-memory calls of a handle over a pty to the simulated printer.
// qvlnk_restore of what qvlnk_backup saved: the command file goes back byte
// for byte whatever it is named, also under a name the firmware writer
// takes for one of its own backup, logo or memory files; a file that cannot
// be read is named with the system's reason. qvlnk_customize_values without
// a command file keeps its scratch file in a folder of its own, never at a
// name another user of the temporary folder could take first; a command or
// BMP file asked for that cannot be written fails the call, naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/serial_sim_fixture.h"
#include "e2e/update_fixture.h"
#include "transports/net_sim_fixture.h"
#include "qvlnk.h"

namespace {

using qvtest::ReadAll;
using qvtest::ReceivedEndsWith;

// A handle open on a simulated printer over a pty, and a fresh folder.
class HandleMemoryE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(printer.started);
        ASSERT_EQ(qvlnk_open(("serial:" + printer.pty.Path()).c_str(), nullptr, &p), QVLNK_OK) << qvlnk_last_error(nullptr);
    }
    void TearDown() override { qvlnk_close(p); }
    qvtest::SimPrinter printer;
    qvupdate::TempFolder dir;
    qvlnk_printer* p = nullptr;
};

TEST_F(HandleMemoryE2E, BackupGoesBackAsItIsUnderAnyName) {
    for (const char* name : {"settings.cmd", "printer.bak", "Saved.QVM"}) {
        const std::string path = dir.Path(name);
        ASSERT_EQ(qvlnk_backup(p, path.c_str()), QVLNK_OK) << name << ": " << qvlnk_last_error(p);
        const std::string saved = ReadAll(path);
        ASSERT_FALSE(saved.empty()) << name;
        printer.model.ClearReceived();
        EXPECT_EQ(qvlnk_restore(p, path.c_str(), nullptr, nullptr), QVLNK_OK) << name << ": " << qvlnk_last_error(p);
        // The backup's last queries may still be on their way in front.
        EXPECT_TRUE(ReceivedEndsWith(printer.model, saved)) << name;
    }

    // A file that cannot be read is named with the system's reason, also
    // under a writer file's name.
    std::filesystem::create_directory(dir.Path("folder.bak"));
    const struct {
        const char* name;
        const char* reason;
    } unreadable[] = {{"gone.cmd", "No such file"}, {"gone.bak", "No such file"}, {"folder.bak", "Is a directory"}};
    for (const auto& c : unreadable) {
        const std::string path = dir.Path(c.name);
        EXPECT_EQ(qvlnk_restore(p, path.c_str(), nullptr, nullptr), QVLNK_ERR_FILE) << c.name;
        const std::string why = qvlnk_last_error(p);
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST_F(HandleMemoryE2E, ACommandFileThatCannotBeWrittenIsAFailure) {
    const std::string nowhere = dir.Path("no-such-folder/settings.cmd");
    EXPECT_EQ(qvlnk_backup(p, nowhere.c_str()), QVLNK_ERR_FILE);
    std::string why = qvlnk_last_error(p);
    EXPECT_NE(why.find(nowhere), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    // The values read are handed out all the same.
    qvlnk_customize cv;
    qvlnk_customize_init(&cv);
    EXPECT_EQ(qvlnk_customize_values(p, &cv, nowhere.c_str(), 1), QVLNK_ERR_FILE);
    EXPECT_EQ(cv.top_logo, 1);
    // So is an NV graphic's BMP file.
    const std::string bmp = dir.Path("no-such-folder/g1.bmp");
    EXPECT_EQ(qvlnk_nv_graphic_to_bmp(p, 'G', '1', bmp.c_str(), 1, nullptr), QVLNK_ERR_FILE);
    why = qvlnk_last_error(p);
    EXPECT_NE(why.find(bmp), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST_F(HandleMemoryE2E, CustomizeWithoutCommandFileUsesAFolderOfItsOwn) {
        qvtest::ScopedEnv setting("TMPDIR", dir.Path("").c_str());
    // A file of someone else's at a name made from the handle alone: the
    // reader must neither write it nor remove it.
    const std::string planted = "qvlnk-customize-" + std::to_string(reinterpret_cast<uintptr_t>(p)) + ".bin";
    std::ofstream(dir.Path(planted), std::ios::binary) << "not the reader's";
    qvlnk_customize cv;
    qvlnk_customize_init(&cv);
    EXPECT_EQ(qvlnk_customize_values(p, &cv, nullptr, 1), QVLNK_OK) << qvlnk_last_error(p);
    EXPECT_EQ(cv.top_logo, 1);
    qvlnk_close(p);
    p = nullptr;
    EXPECT_EQ(ReadAll(dir.Path(planted)), "not the reader's");
    // Nothing of the reader's is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path(""))) EXPECT_EQ(e.path().filename().string(), planted);
}

}  // namespace

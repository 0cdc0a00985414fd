// qvlnk_restore of what qvlnk_backup saved, over a pty to the simulated
// printer: the command file goes back byte for byte whatever it is named,
// also under a name the firmware writer takes for one of its own backup,
// logo or memory files; a file that cannot be read is named with the
// system's reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "e2e/serial_sim_fixture.h"
#include "e2e/update_fixture.h"
#include "qvlnk.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HandleRestoreE2E, BackupGoesBackAsItIsUnderAnyName) {
    qvtest::SimPrinter printer;
    ASSERT_TRUE(printer.started);
    qvupdate::TempFolder dir;
    qvlnk_printer* p = nullptr;
    ASSERT_EQ(qvlnk_open(("serial:" + printer.pty.Path()).c_str(), nullptr, &p), QVLNK_OK) << qvlnk_last_error(nullptr);

    for (const char* name : {"settings.cmd", "printer.bak", "Saved.QVM"}) {
        const std::string path = dir.Path(name);
        ASSERT_EQ(qvlnk_backup(p, path.c_str()), QVLNK_OK) << name << ": " << qvlnk_last_error(p);
        const std::string saved = ReadAll(path);
        ASSERT_FALSE(saved.empty()) << name;
        printer.model.ClearReceived();
        EXPECT_EQ(qvlnk_restore(p, path.c_str(), nullptr, nullptr), QVLNK_OK) << name << ": " << qvlnk_last_error(p);
        ASSERT_TRUE(printer.model.WaitReceived(saved.size(), 3000)) << name;
        qvsim::Bytes got = printer.model.Received();
        EXPECT_EQ(std::string(got.begin(), got.end()), saved) << name;
    }

    const std::string missing = dir.Path("gone.cmd");
    EXPECT_EQ(qvlnk_restore(p, missing.c_str(), nullptr, nullptr), QVLNK_ERR_FILE);
    const std::string why = qvlnk_last_error(p);
    EXPECT_NE(why.find(missing), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    qvlnk_close(p);
}

}  // namespace

// The printer-memory readers on a handle: an NV graphic to a BMP file, the
// customize settings with their command file, the key-code list; and the
// standard output of the application stays untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/update_fixture.h"
#include "handle_fixture.h"
#include "qvlnk.h"

using namespace qvhandle;
using qvtest::ReadAll;

namespace {

TEST(HandleReaders, GraphicsCustomizeValuesAndKeyCodes) {
    PtyPrinter pty;
    qvupdate::TempFolder dir;
    Handle h(pty.target);
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    testing::internal::CaptureStdout();

    const std::string bmp = dir.Path("g1.bmp");
    int32_t multi = -1;
    EXPECT_EQ(qvlnk_nv_graphic_to_bmp(h.p, 'G', '1', bmp.c_str(), 1, &multi), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(multi, 0);
    std::string image = ReadAll(bmp);
    ASSERT_GT(image.size(), 54u);
    EXPECT_EQ(image.substr(0, 2), "BM");
    const std::string bmp2 = dir.Path("g2.bmp");
    EXPECT_EQ(qvlnk_nv_graphic_to_bmp(h.p, 'G', '2', bmp2.c_str(), 0, &multi), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(multi, 1);
    // A key code the printer does not hold: not found, at once, no file left.
    const std::string none = dir.Path("none.bmp");
    EXPECT_EQ(qvlnk_nv_graphic_to_bmp(h.p, 'Z', 'Z', none.c_str(), 1, nullptr), QVLNK_ERR_NOT_FOUND);
    EXPECT_NE(std::string(qvlnk_last_error(h.p)).find("holds no graphic"), std::string::npos) << qvlnk_last_error(h.p);
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_EQ(qvlnk_nv_graphic_to_bmp(h.p, 0x10, 'Z', none.c_str(), 1, nullptr), QVLNK_ERR_INVALID_ARGUMENT);

    qvlnk_customize cv;
    qvlnk_customize_init(&cv);
    const std::string commands = dir.Path("customize.bin");
    EXPECT_EQ(qvlnk_customize_values(h.p, &cv, commands.c_str(), 1), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(cv.top_logo, 1);
    EXPECT_EQ(cv.bottom_logo, 0);
    EXPECT_EQ(cv.watermark, 1);
    EXPECT_EQ(cv.extension[0], 0x31);
    EXPECT_EQ(cv.value[0], 30);   // code 03: code x 10 by default
    EXPECT_GT(ReadAll(commands).size(), 0u);
    // Without the watermark, and without a command file.
    qvlnk_customize_init(&cv);
    EXPECT_EQ(qvlnk_customize_values(h.p, &cv, nullptr, 0), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(cv.watermark, -1);
    EXPECT_EQ(cv.top_logo, 1);

    char codes[16];
    size_t len = 0;
    EXPECT_EQ(qvlnk_keycodes(h.p, codes, sizeof codes, &len), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_EQ(std::string(codes, len), "G1G2");
    EXPECT_EQ(qvlnk_keycodes(h.p, codes, 3, &len), QVLNK_ERR_TOO_LONG);

    // A backup is the command file; a restore sends it back.
    const std::string backup = dir.Path("settings.cmd");
    EXPECT_EQ(qvlnk_backup(h.p, backup.c_str()), QVLNK_OK) << qvlnk_last_error(h.p);
    pty.model.ClearReceived();
    EXPECT_EQ(qvlnk_restore(h.p, backup.c_str(), nullptr, nullptr), QVLNK_OK) << qvlnk_last_error(h.p);
    EXPECT_TRUE(qvtest::ReceivedEndsWith(pty.model, ReadAll(backup)));

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

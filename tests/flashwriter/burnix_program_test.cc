// The burnix console program itself: run from the build's bin folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "program_run.h"
#include "qvlnk_version.h"

namespace {

using qvtest::BurnixPath;

// Runs burnix with the arguments; its stdout and exit status.
int RunProgram(const std::string& args, std::string* text) {
    return qvtest::RunCommand(BurnixPath().string() + " " + args + " 2>/dev/null", text);
}

TEST(BurnixProgram, NoArgumentsPrintsTheUsageAndExits200) {
    const std::filesystem::path burnix = BurnixPath();
    if (!std::filesystem::exists(burnix)) GTEST_SKIP() << "burnix not built";
    std::string text;
    EXPECT_EQ(RunProgram("", &text), 200);
    EXPECT_NE(text.find("  Usage:BurnixWriter [options] <filename>\n"), std::string::npos) << text;
    // The A5 dots are shown as UTF-8 middle dots on the console.
    EXPECT_NE(text.find("[1=COM1],2=COM2,3=COM3,\xEF\xBD\xA5\xEF\xBD\xA5\xEF\xBD\xA5\n"), std::string::npos);
    EXPECT_EQ(text.find("\xA5\xA5"), std::string::npos);   // no raw dots left
    EXPECT_NE(text.find("  Exit Code         200\n"), std::string::npos);
}

TEST(BurnixProgram, HelpAndVersionExitZeroWithoutTouchingAPort) {
    if (!std::filesystem::exists(BurnixPath())) GTEST_SKIP() << "burnix not built";
    // The device map names no port: a run that tried one would fail, not hang.
    std::string text;
    EXPECT_EQ(RunProgram("--help -c3 fw.zip", &text), 0);
    EXPECT_NE(text.find("  Usage:BurnixWriter [options] <filename>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    text.clear();
    EXPECT_EQ(RunProgram("--version", &text), 0);
    EXPECT_EQ(text.rfind("burnix " QVLNK_VERSION_STRING "\n", 0), 0u) << text;
    text.clear();
    EXPECT_EQ(RunProgram("-c99 fw.zip", &text), 100);
    EXPECT_NE(text.find("  Bad serial port   -c99"), std::string::npos) << text;
}

}  // namespace

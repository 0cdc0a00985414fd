// The burnix console program itself: run from the build's bin folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::filesystem::path BurnixPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "burnix";
}

TEST(BurnixProgram, NoArgumentsPrintsTheUsageAndExits200) {
    const std::filesystem::path burnix = BurnixPath();
    if (!std::filesystem::exists(burnix)) GTEST_SKIP() << "burnix not built";
    std::string command = burnix.string() + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 200);
    EXPECT_NE(text.find("  Usage:BurnixWriter [options] <filename>\n"), std::string::npos) << text;
    // The A5 dots are shown as UTF-8 middle dots on the console.
    EXPECT_NE(text.find("[1=COM1],2=COM2,3=COM3,\xEF\xBD\xA5\xEF\xBD\xA5\xEF\xBD\xA5\n"), std::string::npos);
    EXPECT_EQ(text.find("\xA5\xA5"), std::string::npos);   // no raw dots left
    EXPECT_NE(text.find("  Exit Code         200\n"), std::string::npos);
}

}  // namespace

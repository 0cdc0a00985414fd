// Flash uploads on a handle into any path: the writer's own rule on the
// upload file's name (a short name ending in .mot or .mox after a folder)
// is the handle's to meet, and a path that cannot be written is refused
// before the printer is asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/update_fixture.h"
#include "handle_fixture.h"
#include "qvlnk.h"

using namespace qvhandle;
using namespace qvupdate;

namespace {

constexpr const char* kEndRecord = "S804000000FB\n";

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class HandleUpload : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(tmp);
        ASSERT_EQ(handle.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    }
    qvlnk_result Upload(uint32_t address, uint32_t length, const std::string& path) {
        return qvlnk_upload(handle.p, address, length, path.c_str(), nullptr, nullptr);
    }
    // The private folders of the uploads are gone once each call returns.
    void ExpectNothingLeftInTmp() {
        for (const auto& e : std::filesystem::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
    }

    TempFolder dir;
    std::string tmp = dir.Path("tmp");
    qvtest::ScopedEnv tmpdir{"TMPDIR", tmp.c_str()};
    PtyPrinter printer;
    Handle handle{printer.target};
};

TEST_F(HandleUpload, NamesTheWriterWouldRefuseAreWritten) {
    // Longer than the writer's 8.3 rule; another extension than .mot.
    for (const char* name : {"store42-flash.mot", "flash.bin"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        ASSERT_EQ(Upload(0, 0x100, path), QVLNK_OK) << qvlnk_last_error(handle.p);
        const std::string text = Contents(path);
        EXPECT_EQ(text.substr(0, 2), "S2") << text;
        EXPECT_EQ(Count(text, kEndRecord), 1u) << text;
    }
    ExpectNothingLeftInTmp();
}

TEST_F(HandleUpload, ASecondUploadContinuesTheFirstAsInPlace) {
    const std::string path = dir.Path("store42-flash.mot");
    ASSERT_EQ(Upload(0, 0x80, path), QVLNK_OK) << qvlnk_last_error(handle.p);
    const std::string first = Contents(path);
    ASSERT_EQ(Upload(0x80, 0x80, path), QVLNK_OK) << qvlnk_last_error(handle.p);
    const std::string both = Contents(path);
    // The first upload's records stay, its end record gives way to the second's.
    EXPECT_EQ(both.compare(0, first.size() - std::string(kEndRecord).size(), first, 0,
                           first.size() - std::string(kEndRecord).size()),
              0);
    EXPECT_GT(both.size(), first.size());
    EXPECT_EQ(Count(both, kEndRecord), 1u) << both;
    ExpectNothingLeftInTmp();
}

TEST_F(HandleUpload, APathThatCannotBeWrittenIsRefusedBeforeThePrinterIsAsked) {
    const std::string folder = dir.Path("folder");
    std::filesystem::create_directory(folder);
    const std::string link = dir.Path("link.mot");
    std::filesystem::create_symlink(dir.Path("elsewhere.mot"), link);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {folder, "is a folder"},
        {dir.Path("no/such/folder/up.mot"), "No such file or directory"},
        {link, "symbolic link"},
    };
    printer.model.ClearReceived();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Upload(0, 0x100, c.path), QVLNK_ERR_FILE);
        const std::string why = qvlnk_last_error(handle.p);
        EXPECT_NE(why.find(c.path), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    EXPECT_EQ(printer.model.ReceivedCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("elsewhere.mot")));
    ExpectNothingLeftInTmp();
}

}  // namespace

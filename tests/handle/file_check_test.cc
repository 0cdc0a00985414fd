// qvlnk_check_files: firmware files loaded and judged without a port, each
// failure naming the file (an archive's member, a broken S-record line).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../tools/mkfirmware/firmware_maker.h"
#include "e2e/update_fixture.h"
#include "handle/file_check.h"
#include "qvlnk.h"

namespace {

// Parallel lists: the same index in each belongs to the same reported file.
struct Seen {
    std::vector<std::string> names, kinds, versions, reasons;
    std::vector<int32_t> ids, codes;
};

// The user pointer must be a Seen. The strings are copied into it, so the checks do not depend on
// how long the record lives.
int QVLNK_CDECL Collect(const qvlnk_file_info* f, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->names.push_back(f->name);
    s->kinds.push_back(f->kind);
    s->versions.push_back(f->version);
    s->reasons.push_back(f->reason);
    s->ids.push_back(f->printer_id);
    s->codes.push_back(f->code);
    return 0;
}

// Lines count from 1, and the text must have CRLF ends, as the digit to change is found just
// before the CR. Swapping it for 0, or for 1 if it was 0, keeps it hexadecimal and the length
// intact, so only the checksum is wrong.
std::string WithBadChecksumOnLine(std::string text, int line) {
    size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    size_t cr = text.find('\r', at);
    text[cr - 1] = text[cr - 1] == '0' ? '1' : '0';
    return text;
}

TEST(FileCheck, GoodFilesAndPackageMembersAreReported) {
    qvupdate::TempFolder dir;
    qvupdate::UpdateSet set;
    std::string boot = dir.Write("boot.mot", set.boot.text);
    std::string zip = dir.Path("fw.zip");
    ASSERT_TRUE(fwmake::WriteZip(zip, {{"main.mot", fwmake::Text(set.main.text)}, {"logo.tlg", fwmake::Pattern(64)}}));
    const char* files[] = {boot.c_str(), zip.c_str()};
    Seen seen;
    ASSERT_EQ(qvlnk_check_files(files, 2, &Collect, &seen), QVLNK_OK) << qvlnk_last_error(nullptr);
    // Two paths give three reports: the archive is reported through its members.
    ASSERT_EQ(seen.names.size(), 3u);
    EXPECT_EQ(seen.names[0], "boot.mot");
    EXPECT_EQ(seen.versions[0], "2.00");
    EXPECT_EQ(seen.ids[0], 0x20);
    std::map<std::string, std::string> kinds;
    // Members are looked up by name, so their order in the archive does not matter; index 0 is
    // boot.mot.
    for (size_t i = 1; i < 3; ++i) kinds[seen.names[i]] = seen.kinds[i];
    EXPECT_EQ(kinds["main.mot"], "mot");
    EXPECT_EQ(kinds["logo.tlg"], "tlg");
    for (int32_t c : seen.codes) EXPECT_EQ(c, 0);
}

TEST(FileCheck, FailuresNameTheFileAndTheFault) {
    qvupdate::TempFolder dir;
    qvupdate::UpdateSet set;
    std::string broken = WithBadChecksumOnLine(set.main.text, 5);
    std::string badZip = dir.Path("bad.zip");
    ASSERT_TRUE(fwmake::WriteZip(badZip, {{"main.mot", fwmake::Text(broken)}}));
    struct Case {
        std::string path;
        std::string reason;
        int32_t code;
    };
    // The same broken text is tried plain and packed. Both give 202, but the packed one names the
    // archive before the member. fw.zip is never written, and the empty name stands for the folder
    // itself.
    const Case cases[] = {
        {dir.Write("main.mot", broken), "main.mot: line 5: bad checksum", 202},
        {dir.Path("fw.zip"), "fw.zip: No such file or directory", 200},
        {dir.Path(""), ": Is a directory", 200},
        {badZip, "bad.zip: main.mot: line 5: bad checksum", 202},
        {dir.Write("notes.txt", "hello"), "notes.txt: not a firmware, logo, memory, backup or package file (mot, mox, tlg, qvm, bak, zip, exe, vfu)", 201},
        {dir.Write("junk.zip", "not a zip"), "junk.zip: not a package that can be expanded", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const char* files[] = {c.path.c_str()};
        Seen seen;
        EXPECT_EQ(qvlnk_check_files(files, 1, &Collect, &seen), QVLNK_ERR_FILE);
        // The error begins with the folder of the path passed in, which the expected texts leave
        // out.
        EXPECT_EQ(std::string(qvlnk_last_error(nullptr)), dir.Path("") + c.reason) << qvlnk_last_error(nullptr);
        ASSERT_EQ(seen.codes.size(), 1u);
        EXPECT_EQ(seen.codes[0], c.code);
        EXPECT_EQ(seen.reasons[0], qvlnk_last_error(nullptr));
    }
    EXPECT_EQ(qvlnk_check_files(nullptr, 0, nullptr, nullptr), QVLNK_ERR_INVALID_ARGUMENT);
}

TEST(FileCheck, FirstBadLineNamesTheFault) {
    std::string what;
    EXPECT_EQ(TFileCheck::FirstBadLine("S00600004844521B\r\nS1130000285F245F2212226A000424290008237C2A\r\n", &what), 0u);
    // The last digit is B instead of A. Bare LF ends are accepted as well.
    EXPECT_EQ(TFileCheck::FirstBadLine("S00600004844521B\nS1130000285F245F2212226A000424290008237C2B\n", &what), 2u);
    EXPECT_EQ(what, "bad checksum");
    // Count 13 hex promises 19 bytes, but only 17 follow.
    EXPECT_EQ(TFileCheck::FirstBadLine("S1130000285F245F2212226A00042429000823\n", &what), 1u);
    EXPECT_EQ(what, "record length does not match its count");
    EXPECT_EQ(TFileCheck::FirstBadLine("junk\nS10Z\n", &what), 2u);
    EXPECT_EQ(what, "not a hexadecimal digit");
}

}  // namespace

// The file set of a run: writing order, the printer and completeness checks,
// and archives expanded into a private folder and cleaned up again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "files/fw_fixture.h"
#include "flashwriter/files/firmware_file_list.h"
#include "flashwriter/result_codes.h"
#include "support/debug.h"
#include "support/message_capture.h"
#include "portable_env.h"

using namespace fwfix;
namespace fs = std::filesystem;

namespace {

std::string Boot() { return MainFirmware(0x3A, 'B', 2, "B2", 0x1000); }
// With 0 the version id becomes 0xFF. Such a file still loads as type 'M' and keeps its version
// text, but its Info06Main stays 0, which places it behind a full main file and makes
// CheckNoOperation refuse it as the only main.
std::string MainV(int info06Main) {
    return info06Main ? MainFirmware(0x3A, 'M', 9, "9.0", 0x2000) : MainFirmware(0x3A, 'M', 0xFF, "9.0", 0x2000);
}
std::string Rewrite() { return MainFirmware(0x3A, 'R', 1, "R1", 0x3000); }
std::string Font() {
    Mot m;
    m.Title(0x3A, "FONT").Info(FontMarkerData()).Data(0x400000, 64, 2).End();
    return m.text;
}
// Without an information record the loader falls back to type 'M' with Info06 and Info06Main both
// 0. The title has no say in the kind, so this "BOOT?" file is treated as a main file.
std::string NoInfo06() {
    Mot m;
    m.Title(0x3A, "BOOT?").Data(0x1000, 16, 1).End();
    return m.text;
}

// Joins the names in list order, which is the writing order. The names come out in lower case
// whatever the case on disk, so expected strings must be lower case as well.
std::string Order(const TFirmwareFileList& l) {
    std::string s;
    for (uint32_t i = 0; i < l.Count(); ++i) s += (s.empty() ? "" : " ") + l.File(i)->Name;
    return s;
}

}  // namespace

TEST(FirmwareFileList, WritingOrderByKind) {
    TempDir dir;
    WriteFile(dir / "boot.mot", Boot());
    WriteFile(dir / "main.mot", MainV(1));
    WriteFile(dir / "rewrite.mot", Rewrite());
    WriteFile(dir / "other.mot", MainV(0));
    WriteFile(dir / "font.mot", Font());
    WriteFile(dir / "logo.tlg", Pattern(10));
    WriteFile(dir / "mem.qvm", Pattern(10));
    struct Case {
        std::vector<const char*> add;
        const char* order;
    } cases[] = {
        {{"boot.mot", "main.mot", "rewrite.mot"}, "rewrite.mot boot.mot main.mot"},
        {{"mem.qvm", "logo.tlg", "font.mot", "other.mot", "main.mot", "boot.mot", "rewrite.mot"},
         "rewrite.mot boot.mot main.mot other.mot font.mot logo.tlg mem.qvm"},
        {{"other.mot", "main.mot"}, "main.mot other.mot"},
        {{"logo.tlg", "font.mot", "boot.mot"}, "boot.mot font.mot logo.tlg"},
    };
    // The files are added in an order that differs from the writing order, so a list that merely
    // kept the order of the calls would fail. A main file with Info06Main goes before one without
    // it: other.mot added first still ends up behind main.mot.
    for (const Case& c : cases) {
        TFirmwareFileList l(nullptr);
        for (const char* n : c.add) ASSERT_EQ(l.AddFile(dir / n), RC_UPDATE_OK) << n;
        EXPECT_EQ(Order(l), c.order);
    }
    // The list takes its boot and main versions from the files as they are added. Reset has to
    // clear these along with the entries, or a second run would compare against the versions of
    // the first.
    TFirmwareFileList l(nullptr);
    l.AddFile(dir / "boot.mot");
    l.AddFile(dir / "main.mot");
    EXPECT_EQ(l.BootVersionID, 2);
    EXPECT_EQ(l.BootVersion, "B2");
    EXPECT_EQ(l.MainVersionID, 9);
    EXPECT_EQ(l.MainVersion, "9.0");
    l.Reset();
    EXPECT_EQ(l.Count(), 0u);
    EXPECT_EQ(l.MainVersionID, 0);
    EXPECT_TRUE(l.BootVersion.empty());
}

TEST(FirmwareFileList, AddFileResults) {
    TempDir dir;
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    WriteFile(dir / "x/A.MOT", MainV(1));
    WriteFile(dir / "y/a.mot", MainV(1));
    // The first 20 characters end inside a record, so its count promises more digits than the line
    // holds. The end record after it is well formed (04 sums to 04, inverted FB), which leaves the
    // cut line as the reason for the failure.
    WriteFile(dir / "bad.mot", Boot().substr(0, 20) + "\r\nS804000000FB\r\n");
    WriteFile(dir / "notes.txt", "hello");
    Bak bak;
    bak.version = 7;
    WriteFile(dir / "broken.bak", bak.Build());

    // RC_UPDATE_OK from AddFile does not mean that the list grew: the text file and the backup
    // with version 7 are passed over with that same result. A caller who needs to know whether
    // something was loaded must look at Count, which is still 1 after all these calls.
    TFirmwareFileList l(nullptr);
    EXPECT_EQ(l.AddFile(dir / "x/A.MOT"), RC_UPDATE_OK);
    EXPECT_EQ(l.AddFile(dir / "y/a.mot"), RC_FILE_OPEN);   // same name, other case
    EXPECT_EQ(l.File(0)->Name, "a.mot");                  // compared names stay lower-case
    EXPECT_EQ(l.AddFile(dir / "notes.txt"), RC_UPDATE_OK);
    EXPECT_EQ(l.AddFile(dir / "broken.bak"), RC_UPDATE_OK);   // skipped without a result
    EXPECT_EQ(l.AddFile(dir / "bad.mot"), RC_FILE_CONTENTS);
    EXPECT_EQ(l.AddFile(dir / "missing.mot"), RC_FILE_OPEN);
    EXPECT_EQ(l.AddFile(dir / "fw.qvf"), RC_FILE_OPEN);
    EXPECT_EQ(l.AddFile(dir / "fw.mo"), RC_FILE_OPEN);
    EXPECT_EQ(l.Count(), 1u);

    TFirmwareFileList full(nullptr);
    // The list holds 32 files. Indexes 0 to 31 are accepted and the 33rd file, index 32, gets
    // RC_FILE_OPEN although it is as readable as the others. The names differ because a repeated
    // name would be refused with the same code.
    for (int i = 0; i < 33; ++i) {
        std::string n = dir / ("l" + std::to_string(i) + ".tlg");
        WriteFile(n, Pattern(4));
        EXPECT_EQ(full.AddFile(n), i < 32 ? RC_UPDATE_OK : RC_FILE_OPEN) << i;
    }
}

TEST(FirmwareFileList, CheckPrinterIdSkipsLogosAndBackups) {
    TempDir dir;
    WriteFile(dir / "main.mot", MainV(1));
    WriteFile(dir / "logo.tlg", Pattern(4));
    Mot ext;
    // The extended title form is written out by hand here: it loads with PrinterID 1, and the real
    // number, 123, is in PrinterID36.
    ext.text = SRecord('2', 0, TitleData36(123, "EXT")) + SRecord('2', 0x1000, Pattern(4)) + SRecord('8', 0, {});
    WriteFile(dir / "ext.mot", ext.text);
    TFirmwareFileList l(nullptr);
    l.AddFile(dir / "main.mot");
    l.AddFile(dir / "logo.tlg");
    // Both numbers have to match. A short title has 0 as its second number, so 0x3A with 5 fails
    // just as 0x3B with 0 does. The logo has no title record to compare and must not make the
    // check fail.
    EXPECT_TRUE(l.CheckPrinterID(0x3A, 0));
    EXPECT_FALSE(l.CheckPrinterID(0x3B, 0));
    EXPECT_FALSE(l.CheckPrinterID(0x3A, 5));
    TFirmwareFileList e(nullptr);
    e.AddFile(dir / "ext.mot");
    EXPECT_TRUE(e.CheckPrinterID(1, 123));
    EXPECT_FALSE(e.CheckPrinterID(1, 0));
}

TEST(FirmwareFileList, CheckNoOperationCases) {
    TempDir dir;
    WriteFile(dir / "r.mot", Rewrite());
    WriteFile(dir / "b.mot", Boot());
    WriteFile(dir / "m.mot", MainV(1));
    WriteFile(dir / "o.mot", MainV(0));
    WriteFile(dir / "nb.mot", NoInfo06());
    WriteFile(dir / "f.mot", Font());
    WriteFile(dir / "f2.mot", Font());
    WriteFile(dir / "l.tlg", Pattern(4));
    WriteFile(dir / "s.qvm", Pattern(4));
    WriteFile(dir / "r2.mot", MainFirmware(0x3A, 'R', 1, "R1", 0x5000));
    // The numbers in the descriptions are the accepted combinations. A set with a boot or rewrite
    // file needs a main file with Info06Main beside it; a main file without it may accompany one
    // that has it but can't stand in for it. Fonts or memory files may go along with a main file,
    // yet a font and a logo without one are refused.
    struct Case {
        const char* what;
        std::vector<const char*> add;
        bool ok;
    } cases[] = {
        {"1: rewrite, boot, main", {"b.mot", "m.mot", "r.mot"}, true},
        {"1 with a logo after", {"b.mot", "m.mot", "r.mot", "l.tlg"}, true},
        {"2: boot, main", {"m.mot", "b.mot"}, true},
        {"3: main only", {"m.mot"}, true},
        {"3 with font and memory", {"m.mot", "f.mot", "s.qvm"}, true},
        {"4: rewrite, main", {"m.mot", "r.mot"}, true},
        {"5: fonts only", {"f.mot", "f2.mot"}, true},
        {"6: logo only", {"l.tlg"}, true},
        {"7: memory only", {"s.qvm"}, true},
        {"empty set", {}, true},
        {"main without Info06Main", {"o.mot"}, false},
        {"boot without Info06 is another main: case 3", {"nb.mot", "m.mot"}, true},
        {"boot without Info06 beside a main without Info06Main", {"nb.mot", "o.mot"}, false},
        {"boot alone", {"b.mot"}, false},
        {"two rewrites", {"r.mot", "r2.mot", "m.mot"}, false},
        {"font and logo", {"f.mot", "l.tlg"}, false},
    };
    // A true result means that the set is accepted, in spite of the method's name. Each case gets
    // a new list, so counts from one case can't leak into the next.
    for (const Case& c : cases) {
        TFirmwareFileList l(nullptr);
        for (const char* n : c.add) ASSERT_EQ(l.AddFile(dir / n), RC_UPDATE_OK) << c.what << " " << n;
        EXPECT_EQ(l.CheckNoOperation(), c.ok) << c.what;
    }
}

TEST(FirmwareFileList, CheckNoOperationLog) {
    TempDir dir;
    WriteFile(dir / "b.mot", Boot());
    WriteFile(dir / "m.mot", MainV(1));
    TDebug log;
    log.SetLevel(20);
    TFirmwareFileList l(&log);
    l.AddFile(dir / "m.mot");
    l.AddFile(dir / "b.mot");
    // Opened after the files are added, so that the text compared below starts with the check
    // itself.
    MessageCapture cap;
    ASSERT_TRUE(l.CheckNoOperation());
    // The "No." values are positions in the writing order, with -1 for a kind that is not there.
    // The main file was added first, yet boot.mot has moved to position 0 and m.mot to 1.
    EXPECT_EQ(cap.Text(),
              "\n[No Operation File Check]\n"
              "  Rewrite Count     0\n  Boot Count        1\n  Main Count        1\n"
              "  Font Count        0\n  Logo Count        0\n  Bak  Count        0\n"
              "  Rewrite No.       -1\n  Boot No.          0\n  Main No.          1\n"
              "  No Operation      TRUE\n");
    MessageCapture::Clear();
    l.DumpVersion();
    EXPECT_EQ(cap.Text(),
              "\n[Firmware File Version]\n  MainVersion       9.0\n  MainVersionID     9\n"
              "  BootVersion       B2\n  BootVersionID     2\n");
    MessageCapture::Clear();
    TFirmwareFileList empty(&log);
    // An empty list prints dashes instead of a version id of 0, and an index past the end prints a
    // NULL line instead of reaching into the list.
    empty.DumpVersion();
    empty.DumpFile(3);
    EXPECT_EQ(cap.Text(),
              "\n[Firmware File Version]\n  MainVersion       -\n  MainVersionID     -\n"
              "  BootVersion       -\n  BootVersionID     -\n  File[3] NULL\n");
}

// ---- archives ----

namespace {

// The order of the members matters: they are destroyed from the last to the first, so the list
// goes while the log it points to, the capture and the folder with the archive still exist. The
// list is held by pointer so that a test can destroy it early and look at what is left on disk.
struct ArchiveRun {
    TempDir dir;
    TDebug log;
    MessageCapture cap;
    std::unique_ptr<TFirmwareFileList> list;
    ArchiveRun() {
        log.SetLevel(30);
        list = std::make_unique<TFirmwareFileList>(&log);
    }
};

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(FirmwarePackage, MixedMembersLoadOnlyTheFirmware) {
    ArchiveRun r;
    Bak bad;
    bad.version = 3;
    ASSERT_TRUE(WriteZip(r.dir / "pkg.zip", {{"main.mot", Text(MainV(1))},
                                             {"broken.bak", bad.Build()},
                                             {"readme.txt", Text("read me")}}));
    EXPECT_EQ(r.list->AddFile(r.dir / "pkg.zip"), RC_UPDATE_OK);
    // NameList keeps all three member names, while the list of files takes just the one that
    // loaded. The damaged backup and the text file are passed over as they are when added singly.
    ASSERT_EQ(r.list->Count(), 1u);
    EXPECT_EQ(r.list->File(0)->Path, "main.mot");   // the member's name as listed
    EXPECT_EQ(r.list->NameList.size(), 3u);
    std::string log = r.cap.Text();
    EXPECT_TRUE(Contains(log, "ZIP FileList 3 \n"));
    EXPECT_TRUE(Contains(log, "  Zip[1]            broken.bak\n"));
    EXPECT_TRUE(Contains(log, "  Zip[1]       size 10\n"));
    // The number after "ZIP DLL" tells how unpacking went: 5 here, 2 for a refused member name or
    // link and 4 for exceeding the size limit in the tests further down.
    EXPECT_TRUE(Contains(log, "ZIP DLL 5\n"));
}

TEST(FirmwarePackage, BadMotInsideFailsWith202) {
    ArchiveRun r;
    std::string text = MainV(1);
    // Two type characters and two count digits come first, so offset 6 is the third address digit.
    // XOR with 1 turns a '0' into a '1', which is still a hex digit, and so the checksum is what
    // catches it. The member's own result is handed on, not the RC_FILE_OPEN used for an
    // unreadable archive.
    text[text.find("S2") + 6] ^= 1;   // one digit of the title record flipped
    ASSERT_TRUE(WriteZip(r.dir / "pkg.zip", {{"main.mot", Text(text)}}));
    EXPECT_EQ(r.list->AddFile(r.dir / "pkg.zip"), RC_FILE_CONTENTS);
}

TEST(FirmwarePackage, FolderDeletedFilesFirstThenPrivateFolderGone) {
    ArchiveRun r;
    ASSERT_TRUE(WriteZip(r.dir / "pkg.zip", {{"fw/", {}},
                                             {"fw/boot.mot", Text(Boot())},
                                             {"fw/main.mot", Text(MainV(1))},
                                             {"deep/er/logo.tlg", Pattern(8)}}));
    ASSERT_EQ(r.list->AddFile(r.dir / "pkg.zip"), RC_UPDATE_OK);
    EXPECT_EQ(Order(*r.list), "boot.mot main.mot logo.tlg");
    std::string folder = r.list->ExtractFolder();
    ASSERT_FALSE(folder.empty());
    // Members are unpacked below a numbered subfolder, here "1", with their paths kept.
    EXPECT_TRUE(fs::exists(folder + "/1/fw/main.mot"));
#ifndef _WIN32
    // Windows keeps it private through the user's temporary folder, not mode bits.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    MessageCapture::Clear();
    r.list->DeleteExtracted();
    // Files are deleted in the reverse of archive order and the folders after them, since a folder
    // can't be removed while it still holds files. deep/er has no entry of its own in the archive
    // and so gets no line, but it disappears with the private folder.
    EXPECT_EQ(r.cap.Text(),
              "\n[Delete File and Remove Directory]\n"
              "  Delete File       deep/er/logo.tlg\n"
              "  Delete File       fw/main.mot\n"
              "  Delete File       fw/boot.mot\n"
              "  Remove Directory  fw/\n");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(FirmwarePackage, SelfExtractingArchiveWithStubOpens) {
    ArchiveRun r;
    ASSERT_TRUE(WriteZip(r.dir / "inner.zip", {{"main.mot", Text(MainV(1))}, {"logo.tlg", Pattern(5)}}));
    // The stub is 2 + 4093 = 4095 bytes long, an odd length, so the archive behind it starts at no
    // round offset. The offsets inside inner.zip count from its own start, and the reader has to
    // allow for those 4095 bytes.
    Bytes stub = Cat({Text("MZ"), Pattern(4093, 0x90)});
    for (const char* name : {"update.exe", "update.VFU"}) {
        WriteFile(r.dir / name, Cat({stub, ReadFile(r.dir / "inner.zip")}));
        TFirmwareFileList l(nullptr);
        EXPECT_EQ(l.AddFile(r.dir / name), RC_UPDATE_OK) << name;
        EXPECT_EQ(Order(l), "main.mot logo.tlg") << name;
    }
}

TEST(FirmwarePackage, UnsafeMembersRefusedAndNothingWrittenOutside) {
    TempDir outside;
    struct Case {
        const char* what;
        std::string member;
        bool link;
    } cases[] = {
        {"climbs out", "../evil.mot", false},
        {"climbs out deeper", "fw/../../evil.mot", false},
        {"absolute", outside / "evil.mot", false},
        {"backslash climb", "..\\evil.mot", false},
        {"drive letter", "C:evil.mot", false},
        {"symbolic link", "link.mot", true},
    };
    for (const Case& c : cases) {
        ArchiveRun r;
        // A good main.mot comes first in each archive. One refused member must reject the whole
        // archive, so Count has to be 0 and not 1.
        ASSERT_TRUE(WriteZip(r.dir / "pkg.zip", {{"main.mot", Text(MainV(1))},
                                                 {c.member, c.link ? Text("/etc/passwd") : Text(MainV(1)), c.link}}))
            << c.what;
        fs::create_directories(r.dir / "cwd");
        // A relative name used as it stands would land in or just above the current folder. An
        // empty folder is made current so that such a file would show up in the checks below. cd
        // is declared after r and is therefore destroyed before the folder it points into.
        ChangeDir cd(r.dir / "cwd");
        EXPECT_EQ(r.list->AddFile(r.dir / "pkg.zip"), RC_FILE_OPEN) << c.what;
        EXPECT_EQ(r.list->Count(), 0u) << c.what;
        EXPECT_TRUE(r.list->DeleteList.empty()) << c.what;
        EXPECT_TRUE(Contains(r.cap.Text(), "ZIP DLL 2\n")) << c.what;
        EXPECT_FALSE(fs::exists(outside / "evil.mot")) << c.what;
        EXPECT_FALSE(fs::exists(r.dir / "evil.mot")) << c.what;
        EXPECT_TRUE(fs::is_empty(r.dir / "cwd")) << c.what;
        std::string folder = r.list->ExtractFolder();
        // Destroying the list has to remove the private folder even though DeleteExtracted was not
        // called; the path is copied beforehand because the list is gone by the time it is
        // checked.
        r.list.reset();
        EXPECT_FALSE(fs::exists(folder)) << c.what;
    }
}

TEST(FirmwarePackage, UsersFileOfTheSameNameUntouched) {
    ArchiveRun r;
    fs::create_directories(r.dir / "work");
    WriteFile(r.dir / "work/main.mot", "my own notes");
    ASSERT_TRUE(WriteZip(r.dir / "pkg.zip", {{"main.mot", Text(MainV(1))}}));
    {
        // The member is listed by its bare name, main.mot, and the current folder has a file of
        // that name. Unpacking or deleting relative to the current folder instead of the private
        // one would replace or remove the user's file.
        ChangeDir cd(r.dir / "work");
        ASSERT_EQ(r.list->AddFile(r.dir / "pkg.zip"), RC_UPDATE_OK);
        r.list->DeleteExtracted();
    }
    EXPECT_EQ(ReadFile(r.dir / "work/main.mot"), Text("my own notes"));
}

TEST(FirmwarePackage, ArchiveBombRefused) {
    ArchiveRun r;
    // 8 MiB of zeros compresses to a few KiB; the limit is set to 1 MiB.
    ASSERT_TRUE(WriteZip(r.dir / "bomb.zip", {{"main.mot", Text(MainV(1))}, {"zeros.qvm", Bytes(8u << 20, 0)}}));
    // Shows that the archive itself is far below the limit of 1048576 bytes, so the refusal must
    // come from the unpacked size of 8388608 bytes.
    EXPECT_LT(fs::file_size(r.dir / "bomb.zip"), 64u * 1024);
    qvtest::SetEnv("QVLNK_ARCHIVE_MAX_BYTES", "1048576");
    int32_t rc = r.list->AddFile(r.dir / "bomb.zip");
    // Unset before the checks, so that the lowered limit does not reach later tests. The result is
    // kept in rc until then.
    qvtest::UnsetEnv("QVLNK_ARCHIVE_MAX_BYTES");
    EXPECT_EQ(rc, RC_FILE_OPEN);
    EXPECT_EQ(r.list->Count(), 0u);
    EXPECT_TRUE(Contains(r.cap.Text(), "ZIP DLL 4\n"));
    std::string folder = r.list->ExtractFolder();
    r.list->DeleteExtracted();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(FirmwarePackage, DamagedArchivesFail) {
    ArchiveRun r;
    ASSERT_TRUE(WriteZip(r.dir / "good.zip", {{"main.mot", Text(MainV(1))}}));
    Bytes good = ReadFile(r.dir / "good.zip");
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"not an archive", Text("just text, no directory")},
        {"empty file", {}},
        {"member data corrupted", [&] {
             Bytes b = good;
             // A local file header takes 30 bytes and the name main.mot another 8, so without an
             // extra field the data begin at 38 and byte 40 is their third. The directory at the
             // end stays intact, so the damage comes to light when the member is unpacked.
             b[40] ^= 0xFF;   // inside the deflated data of the only member
             return b;
         }()},
    };
    for (const Case& c : cases) {
        WriteFile(r.dir / "bad.zip", c.bytes);
        TFirmwareFileList l(nullptr);
        EXPECT_EQ(l.AddFile(r.dir / "bad.zip"), RC_FILE_OPEN) << c.what;
    }
}

TEST(FirmwarePackage, NoPrivateFolderFailsWith200) {
    ArchiveRun r;
    ASSERT_TRUE(WriteZip(r.dir / "pkg.zip", {{"main.mot", Text(MainV(1))}}));
    // TMPDIR names the temporary folder on Linux, TMP on Windows.
    std::vector<std::pair<const char*, const char*>> saved;
    for (const char* name : {"TMPDIR", "TMP"}) {
        saved.emplace_back(name, getenv(name));
        qvtest::SetEnv(name, r.dir / "no/such/folder");
    }
    std::vector<std::string> values;
    for (auto& [name, value] : saved) values.push_back(value ? value : "");
    int32_t rc = r.list->AddFile(r.dir / "pkg.zip");
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second) qvtest::SetEnv(saved[i].first, values[i]);
        else qvtest::UnsetEnv(saved[i].first);
    }
    EXPECT_EQ(rc, RC_FILE_OPEN);
    EXPECT_TRUE(r.list->ExtractFolder().empty());
    // A plain file still loads without any temporary folder.
    WriteFile(r.dir / "main.mot", MainV(1));
    // The same list is used again: a failed archive must not leave it unable to take further
    // files.
    EXPECT_EQ(r.list->AddFile(r.dir / "main.mot"), RC_UPDATE_OK);
}

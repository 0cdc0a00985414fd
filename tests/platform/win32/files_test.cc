// Whole files, folders and files updated in place, through CreateFileA
// handles.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/last_error.h"
#include "platform/update_file.h"
#include "platform/win32/handle_file.h"
#include "portable_env.h"

namespace {

using namespace qvplatform;

// Bytes a text-mode descriptor would change: line ends, ^Z, NUL.
const std::string kBinary("line\r\nnext\n\x1a\x00\xff\r", 15);

// Each test works in a fresh temporary folder of its own. Put and Get go through the standard
// streams, so contents are checked without the classes under test: a matching fault in TWriteFile
// and TReadFile cannot hide itself.
class Win32Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qvtest::MakeTempFolder("qvlnk-files");
        ASSERT_FALSE(dir.empty());
    }
    // Removal is recursive, so tests may leave files and subfolders behind. This overload throws
    // when something cannot be removed, which gtest reports as a failure.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string At(const std::string& name) const { return dir + "\\" + name; }
    // Replaces what the path held. Binary mode keeps \n from being stored as \r\n, and the
    // temporary stream closes at the end of the statement, so the content is on file before the
    // code under test opens it.
    static void Put(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // A file that cannot be opened also gives an empty string, so comparing with "" does not prove
    // that the file exists.
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A symbolic link, where the system lets this process make one (Wine 8
    // answers success without making anything).
    static bool MakeLink(const std::string& link, const std::string& target) {
        constexpr DWORD kUnprivilegedCreate = 0x2;
        if (!::CreateSymbolicLinkA(link.c_str(), target.c_str(), kUnprivilegedCreate)) return false;
        // The attributes are those of the link itself, not of its target, so a dangling link
        // passes too. INVALID_FILE_ATTRIBUTES has every bit set and would pass the reparse test,
        // hence the separate comparison.
        DWORD attrs = ::GetFileAttributesA(link.c_str());
        return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    std::string dir;
};

TEST_F(Win32Files, WriteThenReadBackExactly) {
    std::string path = At("data.bin");
    {
        TWriteFile w;
        ASSERT_TRUE(w.Create(path));
        ASSERT_TRUE(w.Write(kBinary.data(), kBinary.size()));
        // Writing nothing succeeds and adds nothing: the content compared below is still exactly
        // the 15 bytes.
        ASSERT_TRUE(w.Write("", 0));
        ASSERT_TRUE(w.Close());
        EXPECT_TRUE(w.Close());   // twice
        EXPECT_FALSE(w.Write("x", 1));
    }
    EXPECT_EQ(Get(path), kBinary);

    TReadFile r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Size(), static_cast<int64_t>(kBinary.size()));
    char buf[64] = {};
    // The first 6 bytes are "line\r\n". The next read asks for 64 and gets the remaining 9, and
    // the one after it gets 0.
    ASSERT_EQ(r.Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), kBinary.substr(0, 6));
    // Short only at the end, then nothing.
    ASSERT_EQ(r.Read(buf, sizeof buf), static_cast<int64_t>(kBinary.size() - 6));
    EXPECT_EQ(std::string(buf, kBinary.size() - 6), kBinary.substr(6));
    EXPECT_EQ(r.Read(buf, sizeof buf), 0);
    // Offset 11 is the ^Z, followed by the NUL. Text-mode reading could stop there, and a string
    // built without its length would end at the NUL.
    ASSERT_TRUE(r.Seek(11));
    ASSERT_EQ(r.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), kBinary.substr(11, 2));
    ASSERT_TRUE(r.Seek(0));
    EXPECT_EQ(r.Read(buf, 4), 4);
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    // After Close the answer is -1, distinct from the 0 that Read gives at the end of an open
    // file.
    EXPECT_EQ(r.Size(), -1);
    EXPECT_EQ(r.Read(buf, 1), -1);
    EXPECT_FALSE(r.Seek(0));
}

TEST_F(Win32Files, CreateEmptiesAnExistingFile) {
    std::string path = At("old.txt");
    // Longer than the new content on purpose: if Create kept the old bytes, the result would be
    // "new" followed by 997 times 'o'.
    Put(path, std::string(1000, 'o'));
    TWriteFile w;
    ASSERT_TRUE(w.Create(path));
    ASSERT_TRUE(w.Write("new", 3));
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(Get(path), "new");
}

TEST_F(Win32Files, LastWriteTimeIsLocalNow) {
    std::string path = At("stamp");
    Put(path, "x");
    TReadFile r;
    ASSERT_TRUE(r.Open(path));
    std::tm written{};
    ASSERT_TRUE(r.LastWriteLocal(&written));
    std::tm now = LocalTime();
    // Both times pass through mktime as local time, so a stamp left in UTC would be off by the
    // zone's offset, far beyond the 120 seconds allowed in any zone that is not at UTC.
    double apart = std::difftime(std::mktime(&now), std::mktime(&written));
    EXPECT_LT(std::abs(apart), 120.0) << "written " << std::asctime(&written);
    EXPECT_FALSE(r.LastWriteLocal(nullptr));
}

TEST_F(Win32Files, WhatCannotBeOpened) {
    std::string folder = At("sub");
    ASSERT_TRUE(MakeFolder(folder));
    TReadFile r;
    EXPECT_FALSE(r.Open(At("missing")));
    EXPECT_FALSE(r.Open(folder));
    EXPECT_FALSE(r.Open("NUL"));   // a device, not a file
    EXPECT_FALSE(r.IsOpen());
    TWriteFile w;
    EXPECT_FALSE(w.Create(folder));
    // Create makes the file only, not the folders leading to it.
    EXPECT_FALSE(w.Create(At("missing\\file")));
    EXPECT_EQ(GetPathKind(folder, false), PathKind::Folder);
}

TEST_F(Win32Files, PathKinds) {
    Put(At("file"), "x");
    ASSERT_TRUE(MakeFolder(At("folder")));
    EXPECT_EQ(GetPathKind(At("file"), false), PathKind::File);
    EXPECT_EQ(GetPathKind(At("file"), true), PathKind::File);
    EXPECT_EQ(GetPathKind(At("folder"), false), PathKind::Folder);
    EXPECT_EQ(GetPathKind(At("missing"), true), PathKind::Missing);
    // A missing parent counts as Missing as well, although Windows reports it with a different
    // error code than a missing last name.
    EXPECT_EQ(GetPathKind(At("missing\\below"), false), PathKind::Missing);
    EXPECT_TRUE(PathExists(At("file")));
    EXPECT_TRUE(PathExists(At("folder")));
    EXPECT_FALSE(PathExists(At("missing")));
}

// A link is reported as one, followed only when asked, and never written
// through.
TEST_F(Win32Files, LinksAreNotWrittenThrough) {
    Put(At("target"), "original");
    if (!MakeLink(At("link"), At("target"))) GTEST_SKIP() << "symbolic links cannot be made here (Wine 8 reports success and makes none)";
    // The second argument chooses whether a link is followed: false describes the link, true what
    // it leads to.
    EXPECT_EQ(GetPathKind(At("link"), false), PathKind::Link);
    EXPECT_EQ(GetPathKind(At("link"), true), PathKind::File);
    TWriteFile w;
    EXPECT_FALSE(w.Create(At("link")));
    TUpdateFile u;
    EXPECT_FALSE(u.Create(At("link")));
    EXPECT_FALSE(u.OpenExisting(At("link")));
    // Create empties an ordinary file, so the intact text shows that the refusal came before
    // anything reached the target.
    EXPECT_EQ(Get(At("target")), "original");
    if (MakeLink(At("dangling"), At("nothing"))) {
        EXPECT_EQ(GetPathKind(At("dangling"), true), PathKind::Missing);
    }
}

TEST_F(Win32Files, Folders) {
    std::string folder = At("made");
    EXPECT_TRUE(MakeFolder(folder));
    EXPECT_TRUE(MakeFolder(folder));   // already there
    Put(At("plain"), "x");
    EXPECT_FALSE(MakeFolder(At("plain")));   // a file is in the way
    EXPECT_FALSE(MakeFolder(At("missing\\deeper")));

    Put(folder + "\\a.txt", "a");
    Put(folder + "\\b c.bin", "b");
    ASSERT_TRUE(MakeFolder(folder + "\\inner"));
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(folder, &names));
    // The listing order is not relied on, so the names are sorted first. They come without the
    // folder's path, subfolders included, and without "." and "..".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b c.bin", "inner"}));
    names.clear();
    ASSERT_TRUE(ListFolder(folder + "\\inner\\", &names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(ListFolder(At("missing"), &names));
    EXPECT_FALSE(ListFolder(At("plain"), &names));
    EXPECT_FALSE(ListFolder("", &names));   // not the current folder
    EXPECT_TRUE(names.empty());

    EXPECT_FALSE(RemoveFolder(folder));   // not empty
    EXPECT_EQ(LastPlatformError().call, "RemoveDirectoryA");
    EXPECT_NE(LastPlatformError().text, "");
    // Cleared so that the empty text after the next call shows that a successful removal records
    // no error.
    ClearPlatformError();
    EXPECT_TRUE(RemoveFile(folder + "\\a.txt"));
    EXPECT_EQ(LastPlatformError().text, "");
    EXPECT_FALSE(RemoveFile(folder + "\\a.txt"));
    EXPECT_EQ(LastPlatformError().code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    EXPECT_NE(DescribePlatformError(LastPlatformError()).find("DeleteFileA " + folder + "\\a.txt: "), std::string::npos)
        << DescribePlatformError(LastPlatformError());
    // RemoveFolder takes only empty folders, so the contents go first, from the inside out.
    EXPECT_TRUE(RemoveFile(folder + "\\b c.bin"));
    EXPECT_TRUE(RemoveFolder(folder + "\\inner"));
    EXPECT_TRUE(RemoveFolder(folder));
    EXPECT_EQ(GetPathKind(folder, false), PathKind::Missing);
}

TEST(Win32TempFolders, FreshFoldersUnderTheTemporaryFolder) {
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof base, base);
    ASSERT_GT(n, 0u);
    std::string a, b;
    ASSERT_TRUE(MakeTempFolder("qvlnk-tmp-", &a));
    ASSERT_TRUE(MakeTempFolder("qvlnk-tmp-", &b));
    EXPECT_NE(a, b);
    for (const std::string& f : {a, b}) {
        // GetTempPathA returns the length without the terminator, and the path ends in a
        // backslash, so the prefix follows directly. rfind from position 0 tests for "starts
        // with".
        EXPECT_EQ(f.rfind(std::string(base, n) + "qvlnk-tmp-", 0), 0u) << f;
        EXPECT_EQ(GetPathKind(f, false), PathKind::Folder) << f;
        std::vector<std::string> names;
        EXPECT_TRUE(ListFolder(f, &names));
        EXPECT_TRUE(names.empty());
        EXPECT_TRUE(RemoveFolder(f));
    }
}

TEST(Win32CurrentFolder, IsTheProcessFolder) {
    std::string here = CurrentFolder();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(std::filesystem::path(here), std::filesystem::current_path());
}

TEST_F(Win32Files, UpdateFileContinuesNearTheEnd) {
    std::string path = At("upload.bin");
    TUpdateFile u;
    EXPECT_FALSE(u.OpenExisting(path));   // never creates
    EXPECT_FALSE(PathExists(path));
    ASSERT_TRUE(u.Create(path));
    EXPECT_TRUE(u.IsOpen());
    ASSERT_TRUE(u.Write("abcdef", 6));
    ASSERT_TRUE(u.Close());
    EXPECT_EQ(Get(path), "abcdef");

    ASSERT_TRUE(u.OpenExisting(path));
    // Two before the end of 6 bytes is offset 4: "XYZ" replaces "ef" and lengthens the file to 7
    // bytes.
    ASSERT_TRUE(u.SeekBeforeEnd(2));
    ASSERT_TRUE(u.Write("XYZ", 3));
    ASSERT_TRUE(u.Close());
    EXPECT_EQ(Get(path), "abcdXYZ");

    ASSERT_TRUE(u.OpenExisting(path));
    ASSERT_TRUE(u.SeekBeforeEnd(100));   // before the start: at the start
    ASSERT_TRUE(u.Write("12", 2));
    ASSERT_TRUE(u.SeekBeforeEnd(0));
    ASSERT_TRUE(u.Write(kBinary.data(), kBinary.size()));
    ASSERT_TRUE(u.Close());
    EXPECT_EQ(Get(path), "12cdXYZ" + kBinary);

    // The tail is read and the write position left where it begins.
    ASSERT_TRUE(u.OpenExisting(path));
    std::string tail;
    // The file now has 7 + 15 = 22 bytes, and the last 17 begin at offset 5, the 'Y'. The write
    // position stays there, so the "!" below replaces that 'Y'.
    ASSERT_TRUE(u.ReadBeforeEnd(kBinary.size() + 2, &tail));
    EXPECT_EQ(tail, "YZ" + kBinary);
    ASSERT_TRUE(u.Write("!", 1));
    ASSERT_TRUE(u.ReadBeforeEnd(1000, &tail));   // longer than the file: all of it
    EXPECT_EQ(tail, "12cdX!Z" + kBinary);
    ASSERT_TRUE(u.Close());

    ASSERT_TRUE(u.Create(path));   // empties it
    // An empty file is no failure: the call succeeds and replaces the earlier tail with an empty
    // one.
    ASSERT_TRUE(u.ReadBeforeEnd(13, &tail));
    EXPECT_EQ(tail, "");
    ASSERT_TRUE(u.Close());
    EXPECT_EQ(Get(path), "");
    EXPECT_FALSE(u.IsOpen());
    EXPECT_FALSE(u.Write("x", 1));
    EXPECT_FALSE(u.SeekBeforeEnd(0));
    EXPECT_TRUE(u.Close());
}

TEST_F(Win32Files, ReadAtTheEndNamesTheFile) {
    const std::string path = At("short.bin");
    Put(path, "abc");
    HandleFile f;
    ASSERT_TRUE(f.Open(path, GENERIC_READ, OPEN_EXISTING, true));
    char buf[8] = {};
    ASSERT_TRUE(f.ReadAt(1, buf, 2));
    EXPECT_EQ(std::string(buf, 2), "bc");
    ClearPlatformError();
    // Only 2 bytes remain from offset 1. Unlike TReadFile::Read, which returns a short count,
    // ReadAt fails unless it gets the full length, and the error recorded names the file.
    EXPECT_FALSE(f.ReadAt(1, buf, 5));
    EXPECT_EQ(LastPlatformError().object, path);
    EXPECT_EQ(LastPlatformError().text, "the file ended early");
}

TEST_F(Win32Files, UpdateFileRefusesWhatIsNotAFile) {
    ASSERT_TRUE(MakeFolder(At("folder")));
    TUpdateFile u;
    EXPECT_FALSE(u.Create(At("folder")));
    EXPECT_FALSE(u.OpenExisting(At("folder")));
    // The NUL device exists and can be opened by CreateFileA, so being openable is not enough to
    // be accepted here.
    EXPECT_FALSE(u.OpenExisting("NUL"));
    EXPECT_FALSE(u.Create(At("missing\\file")));
    EXPECT_FALSE(u.IsOpen());
}

}  // namespace

// Loading and converting firmware files: the record checks, the re-split to
// 250-byte records, title and information records, the high-speed blocks
// and the descrambling of mox files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "files/fw_fixture.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/files/mox_scrambler.h"
#include "flashwriter/result_codes.h"
#include "support/crc32.h"
#include "support/debug.h"
#include "support/message_capture.h"
#include "portable_env.h"

using namespace fwfix;

namespace {

// The file object lives on the heap, so returning a Loaded by value moves the pointer and not the
// object. rc starts at -1 so that a forgotten Load can't pass for a result.
struct Loaded {
    std::unique_ptr<TFirmwareFile> f = std::make_unique<TFirmwareFile>(nullptr);
    int32_t rc = -1;
};

// Writes the bytes under the given name and loads them into a new object without a log. Reusing a
// name overwrites the earlier file, which is why many cases can share "a.mot". The extension
// decides how the bytes are read, so name is as much a part of the case as the content.
Loaded LoadBytes(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    Loaded l;
    WriteFile(dir / name, bytes);
    l.rc = l.f->Load(dir / name);
    return l;
}
Loaded LoadText(const TempDir& dir, const std::string& name, const std::string& text) {
    return LoadBytes(dir, name, Text(text));
}

std::string Title() { return SRecord('2', 0, TitleData(0x3A, "FW")); }

}  // namespace

// The records must form one family: S2 data with an S8 end, or S3 data with an S7 end. Exactly one
// end record is allowed and it has to be last. An S19 file gets a code of its own, and an
// unsuitable extension is reported as RC_FILE_FORMAT even when the text is a valid file.
TEST(FirmwareFileLoad, ResultCodesByContent) {
    TempDir dir;
    const std::string data = SRecord('2', 0x1000, Pattern(16));
    const std::string end = SRecord('8', 0, {});
    struct Case {
        const char* what;
        std::string name;
        std::string text;
        int32_t rc;
    } cases[] = {
        {"plain S28", "a.mot", Title() + data + end, RC_UPDATE_OK},
        {"S37", "a.mot", SRecord('3', 0, TitleData(0x3A, "FW")) + SRecord('3', 0x10000, Pattern(8)) + SRecord('7', 0, {}), RC_UPDATE_OK},
        {"S0 header first", "a.mot", SRecord('0', 0, Text("HDR")) + Title() + data + end, RC_FILE_CONTENTS},
        {"last record is data", "a.mot", Title() + end + data, RC_FILE_CONTENTS},
        {"no end record", "a.mot", Title() + data, RC_FILE_CONTENTS},
        {"two end records", "a.mot", Title() + data + end + end, RC_FILE_CONTENTS},
        {"S5 count record", "a.mot", Title() + data + SRecord('5', 0, {}) + end, RC_FILE_CONTENTS},
        {"mixed families", "a.mot", Title() + SRecord('3', 0x1000, Pattern(4)) + end, RC_FILE_CONTENTS},
        {"bad checksum", "a.mot", Title() + SRecord('2', 0x1000, Pattern(16), false, true) + end, RC_FILE_CONTENTS},
        {"non-hex digit", "a.mot", Title() + "S2081000G0112233445566\r\n" + end, RC_FILE_CONTENTS},
        {"record cut short", "a.mot", Title() + "S2081000001122\r\n" + end, RC_FILE_CONTENTS},
        {"count below the address", "a.mot", Title() + "S203000000FC\r\n" + end, RC_FILE_CONTENTS},
        {"title matches neither form", "a.mot", SRecord('2', 0, Text("PLAIN TITLE")) + data + end, RC_FILE_CONTENTS},
        {"S19 file", "a.mot", SRecord('1', 0, Pattern(4)) + SRecord('9', 0, {}), RC_FILE_KIND},
        {"unknown extension", "a.txt", Title() + data + end, RC_FILE_FORMAT},
        {"extension too short", "a.mo", Title() + data + end, RC_FILE_FORMAT},
        {"no extension", "firmware", Title() + data + end, RC_FILE_FORMAT},
        {"lower-case records and digits", "a.MOT",
         SRecord('2', 0, TitleData(0x3A, "FW"), true) + SRecord('2', 0x1000, Pattern(16), true) + SRecord('8', 0, {}, true),
         RC_UPDATE_OK},
        {"text between records", "a.mot", Title() + "\r\n\r\n" + data + "   \n" + end, RC_UPDATE_OK},
    };
    // Some rows rest on the count byte. In S2081000001122 the count 08 asks for 16 digits but 10
    // follow. In S203000000FC the checksum is right, yet a count of 3 covers just the address and
    // leaves no room for the checksum byte, so 4 is the least an S2 record can have.
    for (const Case& c : cases) {
        Loaded l = LoadText(dir, c.name, c.text);
        EXPECT_EQ(l.rc, c.rc) << c.what;
    }
}

TEST(FirmwareFileLoad, MissingFileAndRawKinds) {
    TempDir dir;
    TFirmwareFile missing(nullptr);
    EXPECT_EQ(missing.Load(dir / "nope.mot"), RC_FILE_OPEN);
    TFirmwareFile folder(nullptr);
    // A folder has to fail like a missing file, before its lack of an extension is looked at.
    EXPECT_EQ(folder.Load(dir.path), RC_FILE_OPEN);

    // These kinds are taken as they are, without records or checksums. The type comes from the
    // extension, in either case of letters: 'L' for tlg and 'S' for qvm.
    Loaded logo = LoadBytes(dir, "logo.TLG", Pattern(300));
    EXPECT_EQ(logo.rc, RC_UPDATE_OK);
    EXPECT_EQ(logo.f->FirmwareType, 'L');
    EXPECT_EQ(logo.f->pData, Pattern(300));
    Loaded mem = LoadBytes(dir, "mem.qvm", Pattern(10));
    EXPECT_EQ(mem.rc, RC_UPDATE_OK);
    EXPECT_EQ(mem.f->FirmwareType, 'S');
    EXPECT_EQ(mem.f->DataSize, 10u);
}

// Both slashes separate folders and the last dot starts the extension, but the backward search
// does not look at the first character. So "/main.mot" keeps its slash and ".mot" counts as a name
// without an extension.
TEST(FirmwareFileLoad, NamesAndExtensionSearchStopsAtSecondCharacter) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
    } cases[] = {
        {"dir/sub\\main.mot", "main.mot", "mot"},
        {"/main.mot", "/main.mot", "mot"},
        {".mot", ".mot", ""},
        {"a.b.tlg", "a.b.tlg", "tlg"},
        {"noext", "noext", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(FileExtensionPart(c.path), c.ext) << c.path;
    }
}

TEST(FirmwareFileConvert, LowerCaseInputGivesUpperCaseBinary) {
    TempDir dir;
    Loaded l = LoadText(dir, "a.mot",
                        SRecord('2', 0, TitleData(0x3A, "FW"), true) + SRecord('2', 0xABCDEF, {0xFE, 0xED}, true) +
                            SRecord('8', 0, {}, true));
    ASSERT_EQ(l.rc, RC_UPDATE_OK);
    // In the converted form a record is the two characters of its type followed by binary bytes:
    // the count at index 2, the address from index 3 and, with a three-byte address, the data from
    // index 6. Letter case therefore matters for the type alone and has to be made uniform there.
    for (const REC_ENTRY& e : l.f->pRec) EXPECT_EQ(e.pRecord[0], 'S');
    ASSERT_EQ(l.f->RecRecord, 3u);
    EXPECT_EQ(TFirmwareFile::RecAddress(l.f->pRec[1].pRecord), 0xABCDEFu);
    EXPECT_EQ(l.f->pRec[1].pRecord[6], 0xFE);
}

// Records re-split at 250 bytes: a contiguous run is one block whatever its
// pieces were, and its last record carries the remainder.
TEST(FirmwareFileConvert, ResplitTo250ByteRecords) {
    TempDir dir;
    // The expected lists leave out the title and the end record. In the first row the three pieces
    // join at 0x64 and 0xC8 into 300 bytes, which become 250 bytes at 0 and 50 at 0xFA. Two full
    // records must not be followed by an empty third, while an empty record in the input is kept.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, size_t>> records;   // address, data bytes
        std::vector<std::pair<uint32_t, uint32_t>> expect;  // address, data bytes (after the title)
    } cases[] = {
        {"300 bytes from three records", {{0x000, 100}, {0x064, 100}, {0x0C8, 100}}, {{0x000, 250}, {0x0FA, 50}}},
        {"exactly 500 bytes", {{0x1000, 250}, {0x10FA, 250}}, {{0x1000, 250}, {0x10FA, 250}}},
        {"empty data record", {{0x2000, 0}}, {{0x2000, 0}}},
        {"gap opens a block", {{0x000, 10}, {0x100, 10}}, {{0x000, 10}, {0x100, 10}}},
    };
    for (const Case& c : cases) {
        // The title at 0x800000 and the end record at 0x123456 lie away from the data, so neither
        // address can continue a run.
        std::string text = SRecord('2', 0x800000, TitleData(0x3A, "FW"));
        for (auto [a, n] : c.records) text += SRecord('2', a, Pattern(n, static_cast<uint8_t>(a)));
        text += SRecord('8', 0x123456, {});
        Loaded l = LoadText(dir, "a.mot", text);
        ASSERT_EQ(l.rc, RC_UPDATE_OK) << c.what;
        ASSERT_EQ(l.f->RecRecord, c.expect.size() + 2) << c.what;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            const uint8_t* r = l.f->pRec[i + 1].pRecord;
            EXPECT_EQ(TFirmwareFile::RecAddress(r), c.expect[i].first) << c.what << " record " << i;
            EXPECT_EQ(TFirmwareFile::RecDataLength(r), c.expect[i].second) << c.what << " record " << i;
            // The count covers three address bytes and the checksum besides the data: a full
            // record of 250 bytes has the count 254.
            EXPECT_EQ(r[2], c.expect[i].second + 4) << c.what;
        }
        // The data survive the re-split byte for byte.
        Bytes in, out;
        for (auto [a, n] : c.records) {
            Bytes p = Pattern(n, static_cast<uint8_t>(a));
            in.insert(in.end(), p.begin(), p.end());
        }
        // Skips the first and the last entry, the title and the end record, and joins the data of
        // those between them.
        for (size_t i = 1; i + 1 < l.f->pRec.size(); ++i) {
            const uint8_t* r = l.f->pRec[i].pRecord;
            out.insert(out.end(), TFirmwareFile::RecData(r), TFirmwareFile::RecData(r) + TFirmwareFile::RecDataLength(r));
        }
        EXPECT_EQ(in, out) << c.what;
        const uint8_t* end = l.f->pRec.back().pRecord;
        EXPECT_EQ(end[1], '8') << c.what;
        EXPECT_EQ(TFirmwareFile::RecAddress(end), 0x123456u) << c.what;
        // The binary store holds the records and nothing else, and the intermediate hex buffer has
        // been released once they are built.
        EXPECT_EQ(l.f->RecSize, l.f->HexExSize);
        EXPECT_TRUE(l.f->pHex.empty());
    }
}

TEST(FirmwareFileConvert, S37RecordsCarry255CountAndFourAddressBytes) {
    TempDir dir;
    Mot m;
    m.wide = true;
    m.Title(0x3A, "FW").Data(0x01000000, 200, 2).End(0x01000000);
    Loaded l = LoadText(dir, "a.mot", m.text);
    ASSERT_EQ(l.rc, RC_UPDATE_OK);
    EXPECT_EQ(l.f->Format, 37u);
    ASSERT_EQ(l.f->RecRecord, 4u);
    // Four address bytes and the checksum bring 250 data bytes to 255, the largest value the count
    // byte can hold. The 400 bytes thus split into 250 and 150, with the second record at
    // 0x01000000 + 0xFA.
    EXPECT_EQ(l.f->pRec[1].pRecord[2], 255);
    EXPECT_EQ(TFirmwareFile::RecAddress(l.f->pRec[2].pRecord), 0x010000FAu);
    EXPECT_EQ(TFirmwareFile::RecDataLength(l.f->pRec[2].pRecord), 150u);
}

// An end record whose address follows the data must not vanish into the
// data block: the record protocol needs it to finish, and in blocks it is
// the empty 'Z' entry of its own (a 'Z' entry with data cannot be ended by
// any printer answer).
TEST(FirmwareFileConvert, EndRecordContinuingTheDataIsKept) {
    TempDir dir;
    Mot m;
    // The 16 bytes from 0x1000 end at 0x100F, so the end record's address 0x1010 is just where a
    // further data record would go on. Merging by address alone would swallow it.
    m.Title(0x3A, "FW").Data(0x1000, 16, 1).End(0x1010);
    Loaded l = LoadText(dir, "a.mot", m.text);
    ASSERT_EQ(l.rc, RC_UPDATE_OK);
    ASSERT_EQ(l.f->RecRecord, 3u);
    EXPECT_EQ(l.f->pRec[2].pRecord[1], '8');
    ASSERT_TRUE(l.f->RecToRecV2(65536));
    ASSERT_EQ(l.f->RecV2Record, 2u);
    EXPECT_EQ(l.f->pRecV2[0].Header[1], 'A');
    EXPECT_EQ(l.f->pRecV2[0].nDataLength, 16u);
    EXPECT_EQ(l.f->pRecV2[1].Header[1], 'Z');
    EXPECT_EQ(l.f->pRecV2[1].nDataLength, 0u);
    EXPECT_EQ(l.f->pRecV2[1].Header[6], 0x10);   // at the end record's address 0x1010
    EXPECT_EQ(l.f->RecV2Size, 16u);
}

// Both forms start with four bytes. In the short form the first one is the printer id, and the
// title follows at once. In the extended form PrinterID is 1 and five decimal digits come before
// the title, so "00123TITLE" gives 123 and "TITLE". Trailing blanks are dropped, and a NUL ends
// the title early.
TEST(FirmwareFileTitle, BothIdentificationForms) {
    TempDir dir;
    struct Case {
        const char* what;
        Bytes data;
        uint8_t id;
        uint32_t id36;
        const char* title;
    } cases[] = {
        {"short form", Cat({{0x3A, 0xC5, 0x5C, 0xA3}, Text("MAIN FW   ")}), 0x3A, 0, "MAIN FW"},
        {"extended form", Cat({{0x01, 0x7F, 0x80, 0xFE}, Text("00123TITLE")}), 1, 123, "TITLE"},
        {"title stops at NUL", Cat({TitleData(0x20, "AB"), {0}, Text("CD")}), 0x20, 0, "AB"},
        {"empty title", TitleData(0x41, ""), 0x41, 0, ""},
    };
    for (const Case& c : cases) {
        Loaded l = LoadText(dir, "a.mot", SRecord('2', 0, c.data) + SRecord('2', 0x1000, Pattern(4)) + SRecord('8', 0, {}));
        ASSERT_EQ(l.rc, RC_UPDATE_OK) << c.what;
        EXPECT_EQ(l.f->PrinterID, c.id) << c.what;
        EXPECT_EQ(l.f->PrinterID36, c.id36) << c.what;
        EXPECT_EQ(l.f->Title, c.title) << c.what;
    }
    // Too short for either form.
    Loaded shortTitle = LoadText(dir, "a.mot", SRecord('2', 0, {0x01, 0x7F, 0x80, 0xFE, '1'}) + SRecord('8', 0, {}));
    EXPECT_EQ(shortTitle.rc, RC_FILE_CONTENTS);
}

// Info06 tells that the record was found, Info06Main that it describes a complete main file. The
// second needs a type that counts as main, a version id other than 0xFF and both texts; with one
// NUL the texts can't be told apart and both stay empty, although the version id is still taken
// over.
TEST(FirmwareFileInfo, Info06Variants) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<Bytes> infos;
        char type;
        uint8_t versionId;
        const char* version;
        const char* printer;
        uint32_t info06, main;
        uint32_t startRec;
    } cases[] = {
        {"no information record", {}, 'M', 0, "", "", 0, 0, 1},
        {"main with version and name", {Info06Data('M', 7, "1.07", "QV-100")}, 'M', 7, "1.07", "QV-100", 1, 1, 2},
        {"main with version id FF", {Info06Data('M', 0xFF, "1.07", "QV-100")}, 'M', 0xFF, "1.07", "QV-100", 1, 0, 2},
        {"one NUL leaves both texts empty", {Info06Data('M', 7, "1.07", "QV-100", 1)}, 'M', 7, "", "", 1, 0, 2},
        {"boot", {Info06Data('B', 3, "B1", "QV")}, 'B', 3, "B1", "QV", 1, 0, 2},
        {"rewrite", {Info06Data('R', 1, "R1", "QV")}, 'R', 1, "R1", "QV", 1, 0, 2},
        {"other letter counts as main", {Info06Data('X', 2, "2.0", "QV")}, 'M', 2, "2.0", "QV", 1, 1, 2},
        {"font marker", {FontMarkerData()}, 'F', 0, "", "", 0, 0, 2},
        {"marker only", {{0x06, 0xF9, 0x60, 0x9F}}, 'M', 0, "", "", 1, 0, 2},
    };
    for (const Case& c : cases) {
        Mot m;
        m.Title(0x3A, "FW");
        for (const Bytes& d : c.infos) m.Info(d);
        m.Data(0x1000, 16, 1).End();
        Loaded l = LoadText(dir, "a.mot", m.text);
        ASSERT_EQ(l.rc, RC_UPDATE_OK) << c.what;
        EXPECT_EQ(l.f->FirmwareType, c.type) << c.what;
        EXPECT_EQ(l.f->VersionID, c.versionId) << c.what;
        EXPECT_EQ(l.f->VersionString, c.version) << c.what;
        EXPECT_EQ(l.f->PrinterName, c.printer) << c.what;
        EXPECT_EQ(l.f->Info06, c.info06) << c.what;
        EXPECT_EQ(l.f->Info06Main, c.main) << c.what;
        // StartRec is the index of the first record to be written. The title is at index 0, so it
        // is 1 without an information record and 2 with one; the font marker is passed over in the
        // same way.
        EXPECT_EQ(l.f->StartRec, c.startRec) << c.what;
    }
}

TEST(FirmwareFileInfo, Info03AcrossRecordsAndCappedAt100) {
    TempDir dir;
    Mot two;
    two.Title(0x3A, "FW").Info(Info03Data(8, 0)).Info(Info03Data(3, 8)).Data(0x1000, 16, 1).End();
    Loaded l = LoadText(dir, "a.mot", two.text);
    ASSERT_EQ(l.rc, RC_UPDATE_OK);
    // Each entry takes three bytes, so 8 + 3 entries fill 33 bytes and the ninth entry starts at 8
    // * 3 = 24. StartRec has moved past the title and both information records.
    EXPECT_EQ(l.f->Info03Count, 11u);
    ASSERT_EQ(l.f->Info03Data.size(), 33u);
    EXPECT_EQ(l.f->Info03Data[24], 8);   // the second record's first entry follows the first's
    EXPECT_EQ(l.f->StartRec, 3u);

    Mot many;
    many.Title(0x3A, "FW");
    for (int i = 0; i < 3; ++i) many.Info(Info03Data(40, static_cast<uint8_t>(i * 40)));
    many.Data(0x1000, 16, 1).End();
    Loaded capped = LoadText(dir, "a.mot", many.text);
    ASSERT_EQ(capped.rc, RC_UPDATE_OK);
    // Three records of 40 make 120 entries, and the third is cut after 20 of them. The last entry
    // kept is number 99, at 99 * 3 = 297.
    EXPECT_EQ(capped.f->Info03Count, 100u);
    EXPECT_EQ(capped.f->Info03Data.size(), 300u);
    EXPECT_EQ(capped.f->Info03Data[297], 99);

    Mot none;
    none.Title(0x3A, "FW").Data(0x1000, 16, 1).End();
    Loaded empty = LoadText(dir, "a.mot", none.text);
    EXPECT_TRUE(empty.f->Info03Data.empty());
    // A file without such records must not allocate memory for the table at all.
    EXPECT_EQ(empty.f->Info03Data.capacity(), 0u);
}

TEST(FirmwareFileInfo, BadInformationRecordChecksumFails) {
    TempDir dir;
    // The checksum rule holds for the information record too: a damaged one fails the load instead
    // of being passed over as if the file had none.
    std::string text = Title() + SRecord('2', kInfoAddress, Info06Data('M', 1, "1", "P"), false, true) +
                       SRecord('2', 0x1000, Pattern(4)) + SRecord('8', 0, {});
    EXPECT_EQ(LoadText(dir, "a.mot", text).rc, RC_FILE_CONTENTS);
}

// High-speed blocks: pieces cut at multiples of the block size, 'Z' on the
// last entry only, CRC and checksum in the header.
TEST(FirmwareFileV2, BlockCutting) {
    TempDir dir;
    // The cuts fall on multiples of the block size, not on distances from the start. With blocks
    // of 0x1000, data from 0x0F00 to 0x30FF give 0x100 bytes up to 0x1000, two full blocks and
    // 0x100 bytes from 0x3000. The end record always adds an empty entry at its own address, even
    // where that address continues the data, as 0x3100 does.
    struct Case {
        const char* what;
        uint32_t start;
        uint32_t length;
        uint32_t endAddr;
        uint32_t block;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;   // address, length (end entry included)
    } cases[] = {
        {"crosses 0x10000", 0xFF00, 0x300, 0, 65536, {{0xFF00, 0x100}, {0x10000, 0x200}, {0, 0}}},
        {"exactly one block", 0x10000, 65536, 0, 65536, {{0x10000, 65536}, {0, 0}}},
        {"three pieces and remainder", 0x0F00, 0x2200, 0x3100, 0x1000,
         {{0x0F00, 0x100}, {0x1000, 0x1000}, {0x2000, 0x1000}, {0x3000, 0x100}, {0x3100, 0}}},
    };
    for (const Case& c : cases) {
        Mot m;
        m.Title(0x3A, "FW").Info(Info06Data('M', 1, "1.0", "P"));
        Bytes all = Pattern(c.length, 3);
        // Written as records of 200 bytes, so the pieces match neither the records in the text nor
        // the 250-byte records made from them.
        for (uint32_t off = 0; off < c.length; off += 200) {
            uint32_t n = std::min<uint32_t>(200, c.length - off);
            m.Rec(c.start + off, Bytes(all.begin() + off, all.begin() + off + n));
        }
        m.End(c.endAddr);
        Loaded l = LoadText(dir, "a.mot", m.text);
        ASSERT_EQ(l.rc, RC_UPDATE_OK) << c.what;
        ASSERT_TRUE(l.f->RecToRecV2(c.block)) << c.what;
        ASSERT_EQ(l.f->pRecV2.size(), c.pieces.size()) << c.what;
        EXPECT_EQ(l.f->RecV2Record, c.pieces.size()) << c.what;
        // Both sizes count data bytes alone: headers, the title, the information record and the
        // empty end entry add nothing.
        EXPECT_EQ(l.f->RecV2Size, c.length) << c.what;
        EXPECT_EQ(l.f->HexExV2Size, c.length) << c.what;
        uint32_t offset = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const REC_V2_ENTRY& e = l.f->pRecV2[i];
            const uint8_t* h = e.Header;
            // Address, length and CRC are stored with the highest byte first. The CRC's top byte
            // is widened to uint32_t before the shift because it may be 0x80 or more, and a shift
            // by 24 as a plain int would then reach the sign bit.
            uint32_t addr = (h[3] << 24) | (h[4] << 16) | (h[5] << 8) | h[6];
            uint32_t len = (h[7] << 24) | (h[8] << 16) | (h[9] << 8) | h[10];
            uint32_t crc = (uint32_t(h[11]) << 24) | (h[12] << 16) | (h[13] << 8) | h[14];
            uint32_t sum = 0;
            for (int k = 2; k <= 14; ++k) sum += h[k];
            EXPECT_EQ(h[0], 'S');
            EXPECT_EQ(h[1], i + 1 == c.pieces.size() ? 'Z' : 'A') << c.what << " entry " << i;
            // Tells the printer where the transfer ends, so just one entry may have the 'Z'.
            EXPECT_EQ(h[2], 0x0D);
            // 13 bytes follow this count: four each for address, length and CRC, and the checksum.
            // With the three bytes in front that makes the 16 of nHeaderLength.
            EXPECT_EQ(addr, c.pieces[i].first) << c.what << " entry " << i;
            EXPECT_EQ(len, c.pieces[i].second) << c.what << " entry " << i;
            EXPECT_EQ(e.nDataLength, len);
            EXPECT_EQ(e.nHeaderLength, 16u);
            // The checksum follows the S-record rule, the inverted low byte of a sum, but covers
            // the header from the count to the CRC. The data are covered by the CRC alone.
            EXPECT_EQ(h[15], static_cast<uint8_t>(~sum)) << c.what;
            EXPECT_EQ(crc, qvsupport::Crc32(all.data() + offset, len)) << c.what << " entry " << i;
            if (len) {
                EXPECT_EQ(0, std::memcmp(e.pData, all.data() + offset, len)) << c.what;
            }
            // The pieces have to follow one another in the source without gap or overlap, so the
            // running offset also proves their order.
            offset += len;
        }
    }
}

TEST(FirmwareFileV2, TitleAndInfoAreNotWrittenAndLaterCallReplaces) {
    TempDir dir;
    Mot m;
    m.Title(0x3A, "FW").Info(Info06Data('M', 1, "1.0", "P")).Data(0x2000, 100, 3).End(0);
    Loaded l = LoadText(dir, "a.mot", m.text);
    ASSERT_EQ(l.rc, RC_UPDATE_OK);
    ASSERT_TRUE(l.f->RecToRecV2(65536));
    EXPECT_EQ(l.f->HexExV2Record, 2u);   // data block and the empty end block
    EXPECT_EQ(l.f->RecV2Size, 300u);
    // Called without RestoreRecords in between: a second call with another block size replaces the
    // first list. 0x2000 is a multiple of 128, so 300 bytes give 128, 128 and 44.
    ASSERT_TRUE(l.f->RecToRecV2(128));
    EXPECT_EQ(l.f->RecV2Record, 4u);   // 0x2000: 128, 128, 44, then the end
    EXPECT_EQ(l.f->RecV2Size, 300u);

    // No record at or after StartRec: no block list.
    l.f->StartRec = l.f->RecRecord;
    EXPECT_FALSE(l.f->RecToRecV2(65536));
    EXPECT_TRUE(l.f->pRecV2.empty());
    EXPECT_FALSE(TFirmwareFile(nullptr).RecToRecV2(65536));
}

// The data are held once: the blocks are the records' data moved together,
// and the records come back byte for byte (a writer falling back to records,
// the record dump after the blocks).
TEST(FirmwareFileV2, BlocksAndRecordsShareOneStore) {
    TempDir dir;
    // The rows put strain on the moving of data. The first run of 600 bytes is re-split into 250,
    // 250 and 100. In the wrapping row the second record starts at 0xFFFFC8 and its 200 bytes run
    // past the end of the 24-bit range, to 0x000090 after the wrap.
    struct Case {
        const char* what;
        bool wide;
        std::vector<std::pair<uint32_t, size_t>> records;   // address, data bytes
    } cases[] = {
        {"runs, a gap and re-split records", false, {{0x1000, 200}, {0x10C8, 200}, {0x1190, 200}, {0x8000, 7}}},
        {"empty records inside and after a gap", false, {{0x2000, 10}, {0x200A, 0}, {0x3000, 0}, {0x3000, 40}}},
        {"24-bit addresses wrapping", false, {{0xFFFF00, 200}, {0xFFFFC8, 200}}},
        {"S37 across 64 KiB", true, {{0x0100FF00, 250}, {0x0100FFFA, 250}, {0x02000000, 3}}},
    };
    for (const Case& c : cases) {
        Mot m;
        m.wide = c.wide;
        m.Title(0x3A, "FW").Info(Info06Data('M', 1, "1.0", "P"));
        Bytes all;
        // Collects the data in file order as all, without addresses. The blocks laid end to end
        // must give exactly this, whatever gaps lie between the records.
        for (auto [a, n] : c.records) {
            Bytes p = Pattern(n, static_cast<uint8_t>(a >> 4));
            all.insert(all.end(), p.begin(), p.end());
            m.Rec(a, p);
        }
        m.End(0x4321);
        TDebug log;
        log.SetLevel(40);
        Loaded l;
        l.f = std::make_unique<TFirmwareFile>(&log);
        WriteFile(dir / "a.mot", m.text);
        ASSERT_EQ(l.f->Load(dir / "a.mot"), RC_UPDATE_OK) << c.what;
        // Cuts the record lines out of a full dump, from the line of record 0 to the next blank
        // line. Each call opens a capture of its own. The log level of 40 set above is needed for
        // the dump to contain these lines.
        auto recordLines = [&] {
            MessageCapture cap;
            l.f->Dump(0);
            std::string text = cap.Text();
            return text.substr(text.find("  [0000]"), text.find("\n\n", text.find("  [0000]")) -
                                                           text.find("  [0000]"));
        };
        // Copies of the store and of the record lines, taken while the records are still in their
        // first form. They are what RestoreRecords and the later dumps are measured against.
        const Bytes records(l.f->pHexEx.begin(), l.f->pHexEx.end());
        const std::string lines = recordLines();

        // The second pass starts from the blocks of the first, so it also covers going from one
        // block size to another.
        for (uint32_t block : {4096u, 128u}) {
            ASSERT_TRUE(l.f->RecToRecV2(block)) << c.what;
            Bytes sent;
            for (const REC_V2_ENTRY& e : l.f->pRecV2) sent.insert(sent.end(), e.pData, e.pData + e.nDataLength);
            EXPECT_EQ(sent, all) << c.what << " blocks of " << block;
            // Dumping while the blocks exist has to show the records as before, though their data
            // have been moved. The comparison is limited to the length of the first text.
            EXPECT_EQ(recordLines().substr(0, lines.size()), lines) << c.what;
        }
        // The title, information and end records stay whole meanwhile.
        EXPECT_EQ(TFirmwareFile::RecAddress(l.f->pRec.back().pRecord), 0x4321u) << c.what;
        EXPECT_EQ(l.f->pRec[l.f->StartRec - 1].pRecord[1], c.wide ? '3' : '2') << c.what;

        // Moves the data back into their records and empties pRecV2, whose entries point into the
        // same store. Pointers taken from the block list must not be used after this call.
        l.f->RestoreRecords();
        EXPECT_TRUE(l.f->pRecV2.empty()) << c.what;
        EXPECT_EQ(Bytes(l.f->pHexEx.begin(), l.f->pHexEx.end()), records) << c.what;
        l.f->RestoreRecords();   // nothing to do twice
        EXPECT_EQ(Bytes(l.f->pHexEx.begin(), l.f->pHexEx.end()), records) << c.what;

        // A block form made from another first record is rebuilt from the records.
        const uint32_t skip = TFirmwareFile::RecDataLength(l.f->pRec[l.f->StartRec].pRecord);
        ASSERT_TRUE(l.f->RecToRecV2(4096)) << c.what;
        l.f->StartRec += 1;
        // StartRec has changed since the blocks were made, so their data can't be cut anew as they
        // lie. The block size is the same in both calls, which shows that the size alone does not
        // decide whether the old blocks can be used.
        ASSERT_TRUE(l.f->RecToRecV2(4096)) << c.what;
        Bytes sent;
        for (const REC_V2_ENTRY& e : l.f->pRecV2) sent.insert(sent.end(), e.pData, e.pData + e.nDataLength);
        EXPECT_EQ(sent, Bytes(all.begin() + skip, all.end())) << c.what;
        l.f->RestoreRecords();
        EXPECT_EQ(Bytes(l.f->pHexEx.begin(), l.f->pHexEx.end()), records) << c.what;
    }
}

TEST(FirmwareFileMox, DescrambledWithPrefixAndMotName) {
    TempDir dir;
    std::string text = MainFirmware(0x3A, 'M', 5, "5.0");
    Bytes scrambled = Text(text);
    // The key is the prefix and the file name in lower case with the extension mot, although the
    // file on disk is called Main.MOX. Renaming a mox file therefore changes its key, and it will
    // no longer load.
    qvfiles::Scramble(scrambled.data(), scrambled.size(),
                      std::string(qvfiles::kDefaultScramblePrefix) + "main.mot");
    Loaded l = LoadBytes(dir, "Main.MOX", scrambled);
    ASSERT_EQ(l.rc, RC_UPDATE_OK);
    EXPECT_EQ(l.f->Name, "main.mox");
    EXPECT_EQ(l.f->VersionString, "5.0");
    // The text is decoded while it is read and not kept; the records are
    // those of the plain file.
    EXPECT_TRUE(l.f->pMot.empty());
    // The size of the text is still reported although the text itself is not kept.
    EXPECT_EQ(l.f->MotSize, text.size());
    EXPECT_TRUE(l.f->pData.empty());
    Loaded plain = LoadBytes(dir, "main.mot", Text(text));
    ASSERT_EQ(plain.rc, RC_UPDATE_OK);
    EXPECT_TRUE(std::equal(l.f->pHexEx.begin(), l.f->pHexEx.end(), plain.f->pHexEx.begin(), plain.f->pHexEx.end()));

    // The prefix is a setting; a file scrambled with another key does not load.
    qvtest::SetEnv("QVLNK_SCRAMBLE_PREFIX", "ZZZZZ");
    // With the wrong key the bytes don't turn into valid records, so the failure shows up as
    // RC_FILE_CONTENTS, the same code as for a damaged mot file. The variable is unset right after
    // the load so that later tests use the default prefix.
    Loaded other = LoadBytes(dir, "Main.MOX", scrambled);
    qvtest::UnsetEnv("QVLNK_SCRAMBLE_PREFIX");
    EXPECT_EQ(other.rc, RC_FILE_CONTENTS);
}

TEST(FirmwareFileMox, KeyEndsWithTheMotName) {
    EXPECT_EQ(qvfiles::ScrambleKey("ABCDE", "main.mox"), "ABCDEmain.mot");
    // Just the extension mox is exchanged for mot; another name goes into the key unchanged.
    EXPECT_EQ(qvfiles::ScrambleKey("ABCDE", "fw.bin"), "ABCDEfw.bin");
    Bytes b = Pattern(1000);
    qvfiles::Scramble(b.data(), b.size(), "KEY");
    // Without this check the round trip would also pass if both functions did nothing. The buffer
    // is much longer than the key of three characters, so the key has to serve beyond its own
    // length.
    EXPECT_NE(b, Pattern(1000));
    qvfiles::Descramble(b.data(), b.size(), "KEY");
    EXPECT_EQ(b, Pattern(1000));
}

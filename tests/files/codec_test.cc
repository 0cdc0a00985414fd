// CRC-32/BZIP2, the zlib binder's Uncompress and the zip member-name rule.
#include <gtest/gtest.h>
#include <zlib.h>

#include "files/fw_fixture.h"
#include "support/crc32.h"
#include "support/zip_archive.h"
#include "support/zlib_binder.h"

using namespace fwfix;

TEST(Crc32, CheckValues) {
    EXPECT_EQ(qvsupport::Crc32("123456789", 9), 0xFC891918u);
    EXPECT_EQ(qvsupport::Crc32("", 0), 0u);
    Bytes b = Pattern(1000);
    // Crc32Update passes on the raw register, so pieces of 300 and 700 bytes chain without a step
    // between them. The final inversion is left to the caller, hence the ~ in the comparison.
    uint32_t reg = qvsupport::Crc32Update(qvsupport::kCrc32Init, b.data(), 300);
    reg = qvsupport::Crc32Update(reg, b.data() + 300, 700);
    EXPECT_EQ(~reg, qvsupport::Crc32(b.data(), b.size()));
    // The eight-bytes-a-step loop against a plain bit-by-bit register, at
    // every alignment and tail length.
    auto bitwise = [](const uint8_t* p, size_t n) {
        // The register starts as all ones, takes each byte at its top end and shifts left, then is
        // inverted. For n = 0 that gives ~0xFFFFFFFF = 0, the value expected above for empty
        // input.
        uint32_t r = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            r ^= uint32_t(p[i]) << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
        }
        return ~r;
    };
    // Lengths up to 39 cover zero to four whole steps of eight bytes with tails of 0 to 7, as 39 =
    // 4 * 8 + 7. The eight offsets put the start at each position within such a step.
    for (size_t off = 0; off < 8; ++off)
        for (size_t n = 0; n < 40; ++n) EXPECT_EQ(qvsupport::Crc32(b.data() + off, n), bitwise(b.data() + off, n));
}

namespace {
// Packs into zlib format, with its header and checksum, which is what Uncompress takes. The zip
// members further down need the raw deflate stream instead.
Bytes Deflate(const Bytes& in) {
    // n goes in as the capacity, the worst case for this input, and compress sets it to the length
    // used, so the buffer is trimmed afterwards.
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}
}  // namespace

TEST(ZlibBinder, Uncompress) {
    TZlibBinder z;
    // Sizes around the 4096-byte buffers, and a stream bigger than one input piece.
    for (size_t size : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(100000)}) {
        Bytes plain = Pattern(size, static_cast<uint8_t>(size));
        Bytes packed = Deflate(plain);
        // Ten spare bytes make the capacity differ from the result, so got has to come from the
        // stream and not from the buffer size.
        Bytes out(size + 10);
        // A value that none of the sizes has: the empty stream must overwrite it with 0.
        uint32_t got = 12345;
        ASSERT_EQ(z.Uncompress(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                               static_cast<uint32_t>(out.size()), &got), 1)
            << size;
        EXPECT_EQ(got, size);
        out.resize(got);
        EXPECT_EQ(out, plain) << size;
    }
}

TEST(ZlibBinder, FailuresAndCapacity) {
    TZlibBinder z;
    Bytes plain = Pattern(10000);
    Bytes packed = Deflate(plain);
    Bytes out(20000);
    uint32_t got = 0;
    // Exactly the size fits; one byte less does not (both at a buffer boundary and past it).
    EXPECT_EQ(z.Uncompress(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), 10000, &got), 1);
    EXPECT_EQ(z.Uncompress(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), 9999, &got), 0);
    EXPECT_EQ(z.Uncompress(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), 4096, &got), 0);
    // A success stores the length, so the 10000 of the first call has to be reset by the failures.
    // No partial count is left behind.
    EXPECT_EQ(got, 0u);

    Bytes corrupt = packed;
    // The first byte 0x78 becomes 0x87, whose low four bits no longer name deflate, so inflating
    // stops at the header.
    corrupt[0] ^= 0xFF;   // not a zlib header
    EXPECT_EQ(z.Uncompress(corrupt.data(), static_cast<uint32_t>(corrupt.size()), out.data(), 20000, &got), 0);

    // A stream cut short ends with zlib's buffer error, which counts as the
    // end: what was inflated so far is returned.
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    // A return of 1 therefore does not prove that the data is complete. A caller that knows the
    // expected size has to compare it with got, which is below 10000 here.
    EXPECT_EQ(z.Uncompress(cut.data(), static_cast<uint32_t>(cut.size()), out.data(), 20000, &got), 1);
    EXPECT_LT(got, 10000u);
    EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), got));

    TZlibBinder unbound;
    // The binder calls inflate through this pointer. Without it Uncompress reports failure instead
    // of calling through null.
    unbound.pInflate = nullptr;
    EXPECT_EQ(unbound.Uncompress(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), 20000, &got), 0);
}

// Both slashes separate folders, and a name is judged part by part: a..b.mot passes because its
// dots are not a whole part, while fw/.. fails. An empty part is accepted only at the end, where
// it marks a folder.
TEST(ZipArchive, MemberNameSafety) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"main.mot", true},
        {"fw/main.mot", true},
        {"fw/", true},
        {"fw\\sub\\main.mot", true},
        {"a..b.mot", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\share\\x.mot", false},
        {"../x.mot", false},
        {"fw/../../x.mot", false},
        {"fw\\..\\x.mot", false},
        {"..", false},
        {"fw/..", false},
        {"./x.mot", false},
        {"C:x.mot", false},
        {"c:\\x.mot", false},
        {"fw//x.mot", false},
        {"x\n.mot", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TZipArchive::IsSafeMemberName(c.name), c.safe) << c.name;
    // The explicit length 11 keeps the zero byte inside the string. Taken as a C string the name
    // would end at x.mot and pass, so the check has to look at the full length.
    EXPECT_FALSE(TZipArchive::IsSafeMemberName(std::string("x.mot\0/../y", 11)));
    // LocalName turns backslashes into slashes and drops the closing slash of a folder name.
    EXPECT_EQ(TZipArchive::LocalName("fw\\sub\\main.mot"), "fw/sub/main.mot");
    EXPECT_EQ(TZipArchive::LocalName("fw/"), "fw");
}

TEST(ZipArchive, ListAndExtractWithStub) {
    TempDir dir;
    ASSERT_TRUE(WriteZip(dir / "a.zip", {{"d/", {}}, {"d/x.bin", Pattern(70000)}, {"y.bin", Pattern(3)}}));
    // The 1000 bytes in front shift the whole archive, but the offsets in its directory still
    // count from the archive's own start. The reader has to find that shift and add it.
    WriteFile(dir / "a.exe", Cat({Pattern(1000, 0x4D), ReadFile(dir / "a.zip")}));
    TZipArchive z;
    ASSERT_TRUE(z.Open(dir / "a.exe"));
    std::vector<ZIP_MEMBER> m;
    ASSERT_TRUE(z.List(&m, 100));
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(m[0].bFolder);
    EXPECT_EQ(m[1].Name, "d/x.bin");
    EXPECT_EQ(m[1].nSize, 70000u);
    EXPECT_FALSE(z.List(&m, 2));   // more members than allowed

    std::filesystem::create_directories(dir / "out");
    std::string detail;
    // The limit applies to the sum of the unpacked sizes and is inclusive: 70000 + 3 = 70003
    // passes, one byte less is refused.
    EXPECT_EQ(z.ExtractAll(dir / "out", 70002, 100, &detail), TZipArchive::Result::TooLarge);
    EXPECT_EQ(z.ExtractAll(dir / "out", 70003, 100, &detail), TZipArchive::Result::Ok);
    EXPECT_EQ(ReadFile(dir / "out/d/x.bin"), Pattern(70000));
    EXPECT_EQ(ReadFile(dir / "out/y.bin"), Pattern(3));

    TZipArchive none;
    EXPECT_FALSE(none.Open(dir / "missing.zip"));
    EXPECT_EQ(none.ExtractAll(dir / "out", 1, 1, nullptr), TZipArchive::Result::NotOpen);
}

namespace {

// A hand-made archive with what WriteZip never writes: ZIP64 records, data
// descriptors, other methods, wrong CRCs, sizes and offsets.
struct RawMember {
    // The case tables fill these fields by position, so a new field belongs at the end and a
    // changed order would silently alter the rows.
    std::string name;
    Bytes data;
    uint16_t method = 8;              // 8 deflates; any other value stores the bytes as they are
    bool descriptor = false;          // CRC and sizes after the data, zeros in the local header
    bool zip64 = false;               // sizes and offset only in the ZIP64 extra fields
    uint32_t crcXor = 0;              // corrupts the CRC both headers give
    int64_t sizeDelta = 0;            // added to the uncompressed size both headers give
    // Must not exceed the packed length, since the shortened size is computed unsigned.
    size_t cut = 0;                   // bytes dropped from the end of the packed data
    int64_t offsetDelta = 0;          // moves the directory's local header offset
    int32_t localExtraLen = -1;       // the local header's extra length when >= 0
};

// Appends the low n bytes of v, lowest first, as zip records store numbers: 0x04034b50 in four
// bytes becomes 50 4B 03 04.
void Put(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds the members and the directory side by side in one pass, then joins them and adds the end
// records. Offsets count from the first byte of the result, so a stub put in front later leaves
// them unchanged.
Bytes BuildZip(const std::vector<RawMember>& members, bool zip64End = false, size_t commentLen = 0) {
    Bytes body, dir;
    for (const RawMember& m : members) {
        Bytes packed = m.data;
        if (m.method == 8) {
            EXPECT_TRUE(zipdetail::RawDeflate(m.data, &packed));
        }
        packed.resize(packed.size() - m.cut);
        // This is zlib's CRC over the unpacked data, not the CRC-32/BZIP2 tested above. Any
        // non-zero crcXor makes it wrong while the data stays intact.
        uint32_t crc = static_cast<uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size()))) ^ m.crcXor;
        uint64_t size = m.data.size() + m.sizeDelta;
        // Taken before the local header is appended, so it is the position where that header
        // starts.
        uint64_t offset = body.size() + m.offsetDelta;
        uint16_t flags = m.descriptor ? 8 : 0;

        Put(body, 0x04034b50, 4);
        Put(body, 45, 2);
        Put(body, flags, 2);
        Put(body, m.method, 2);
        Put(body, 0, 2);
        // The DOS date 1 January 1980: month 1 shifted by five bits plus day 1 is 0x21, with year
        // 0 counted from 1980.
        Put(body, 0x21, 2);
        Put(body, m.descriptor ? 0 : crc, 4);
        // The ZIP64 marker takes precedence over the descriptor's zero. A member with both has
        // 0xFFFFFFFF here and zeros in the extra field, and its real sizes follow the data.
        Put(body, m.zip64 ? 0xFFFFFFFFu : m.descriptor ? 0 : packed.size(), 4);
        Put(body, m.zip64 ? 0xFFFFFFFFu : m.descriptor ? 0 : size, 4);
        Put(body, m.name.size(), 2);
        // 20 is the four-byte head of the extra field plus two sizes of eight bytes. A forced
        // length changes this number alone and adds no bytes, so 0xFFFF points far past the
        // archive's end.
        Put(body, m.localExtraLen >= 0 ? m.localExtraLen : m.zip64 ? 20 : 0, 2);
        body.insert(body.end(), m.name.begin(), m.name.end());
        if (m.zip64) {
            Put(body, 1, 2);
            Put(body, 16, 2);
            // The extra field gives the unpacked size first, the reverse of the two header fields
            // above.
            Put(body, m.descriptor ? 0 : size, 8);
            Put(body, m.descriptor ? 0 : packed.size(), 8);
        }
        body.insert(body.end(), packed.begin(), packed.end());
        if (m.descriptor) {
            Put(body, 0x08074b50, 4);
            Put(body, crc, 4);
            // A descriptor has no field that tells its width: the sizes take eight bytes for a
            // ZIP64 member and four otherwise, so a reader has to know which kind it is in.
            Put(body, packed.size(), m.zip64 ? 8 : 4);
            Put(body, size, m.zip64 ? 8 : 4);
        }

        Put(dir, 0x02014b50, 4);
        Put(dir, 45, 2);
        Put(dir, 45, 2);
        Put(dir, flags, 2);
        Put(dir, m.method, 2);
        Put(dir, 0, 2);
        Put(dir, 0x21, 2);
        // Unlike the local header, the directory gives the CRC and sizes even when a descriptor is
        // used, so a reader can work from here alone.
        Put(dir, crc, 4);
        Put(dir, m.zip64 ? 0xFFFFFFFFu : packed.size(), 4);
        Put(dir, m.zip64 ? 0xFFFFFFFFu : size, 4);
        Put(dir, m.name.size(), 2);
        // 28 is the four-byte head plus three values of eight bytes: unpacked size, packed size
        // and offset, in that order.
        Put(dir, m.zip64 ? 28 : 0, 2);
        Put(dir, 0, 8);   // comment length, disk, internal and
        Put(dir, 0, 2);   // external attributes
        Put(dir, m.zip64 ? 0xFFFFFFFFu : offset, 4);
        dir.insert(dir.end(), m.name.begin(), m.name.end());
        if (m.zip64) {
            Put(dir, 1, 2);
            Put(dir, 24, 2);
            Put(dir, size, 8);
            Put(dir, packed.size(), 8);
            Put(dir, offset, 8);
        }
    }
    Bytes out = Cat({body, dir});
    if (zip64End) {
        // Remembered before the record is written, because the locator behind it has to point back
        // to its start.
        uint64_t at = out.size();
        Put(out, 0x06064b50, 4);
        // The record's length without its signature and this field: 56 - 12 = 44.
        Put(out, 44, 8);
        Put(out, 45, 2);
        Put(out, 45, 2);
        Put(out, 0, 8);   // this disk, disk with the directory
        Put(out, members.size(), 8);
        Put(out, members.size(), 8);
        Put(out, dir.size(), 8);
        Put(out, body.size(), 8);
        Put(out, 0x07064b50, 4);
        Put(out, 0, 4);
        Put(out, at, 8);
        Put(out, 1, 4);
    }
    Put(out, 0x06054b50, 4);
    Put(out, 0, 4);
    // Fields filled with ones send the reader to the ZIP64 record for the real counts, size and
    // offset.
    Put(out, zip64End ? 0xFFFF : members.size(), 2);
    Put(out, zip64End ? 0xFFFF : members.size(), 2);
    Put(out, zip64End ? 0xFFFFFFFFu : dir.size(), 4);
    Put(out, zip64End ? 0xFFFFFFFFu : body.size(), 4);
    Put(out, commentLen, 2);
    out.resize(out.size() + commentLen, 'c');
    return out;
}

// Where the first signature at or after from starts.
size_t FindSig(const Bytes& b, uint32_t sig, size_t from = 0) {
    // Testing i + 4 against the size, not i against the size minus 4, keeps inputs shorter than
    // four bytes from wrapping. A miss gives b.size(), which is no valid index.
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if ((uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24) == sig)
            return i;
    return b.size();
}

}  // namespace

TEST(ZipArchive, ReadsZip64DescriptorsStubsAndComments) {
    Bytes big = Pattern(150000, 3), small = Text("hello");
    struct Case {
        const char* what;
        std::vector<RawMember> members;
        bool zip64End;
        size_t stub, comment;
        size_t gap = 0;          // bytes between the directory and its end record
        bool fakeEnd = false;    // the comment holds an empty archive's end record
    } cases[] = {
        {"plain", {{"a.bin", big}, {"b.txt", small, 0}}, false, 0, 0},
        {"zip64", {{"a.bin", big, 8, false, true}, {"b.txt", small, 0, false, true}}, true, 0, 0},
        {"zip64 behind a stub", {{"a.bin", big, 8, false, true}, {"b.txt", small, 0}}, true, 4096, 0},
        {"descriptors", {{"a.bin", big, 8, true}, {"b.txt", small, 0, true}}, false, 0, 0},
        {"zip64 descriptors", {{"a.bin", big, 8, true, true}, {"b.txt", small, 8, true, true}}, true, 0, 0},
        {"longest comment", {{"a.bin", big}, {"b.txt", small, 0}}, false, 0, 65535},
        {"stub and comment", {{"a.bin", big}, {"b.txt", small}}, false, 777, 100},
        {"record after the directory", {{"a.bin", big}, {"b.txt", small}}, false, 0, 0, 16},
        {"end record in the comment", {{"a.bin", big}, {"b.txt", small}}, false, 0, 100, 0, true},
        // Some writers give an empty member method 8 without any packed bytes.
        {"empty deflated member without data", {{"a.bin", big}, {"e.bin", {}, 8, false, false, 0, 0, 2}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes zip = BuildZip(c.members, c.zip64End, c.comment);
        // The end record is 22 bytes plus the comment, so this point lies just before it. With a
        // gap of 16 the directory no longer touches the end record, which looks like a 16-byte
        // stub although the offsets are right as they stand.
        zip.insert(zip.end() - static_cast<long>(22 + c.comment), c.gap, 0);
        if (c.fakeEnd) {
            Bytes fake = {0x50, 0x4B, 0x05, 0x06};
            fake.resize(22, 0);
            // The false record lies wholly inside the 100-byte comment and leaves 28 bytes behind
            // it, while its own comment length says 0. A search from the end meets it first and
            // must pass over it, or the archive would seem empty.
            std::copy(fake.begin(), fake.end(), zip.end() - 50);
        }
        WriteFile(dir / "a.zip", Cat({Pattern(c.stub, 0x4D), zip}));
        TZipArchive z;
        ASSERT_TRUE(z.Open(dir / "a.zip"));
        std::vector<ZIP_MEMBER> m;
        ASSERT_TRUE(z.List(&m, 10));
        ASSERT_EQ(m.size(), c.members.size());
        for (size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(m[i].Name, c.members[i].name);
            EXPECT_EQ(m[i].nSize, c.members[i].data.size());
        }
        std::filesystem::create_directories(dir / "out");
        std::string detail;
        ASSERT_EQ(z.ExtractAll(dir / "out", 1u << 20, 10, &detail), TZipArchive::Result::Ok) << detail;
        for (const RawMember& rm : c.members) EXPECT_EQ(ReadFile(dir / "out/" + rm.name), rm.data) << rm.name;
    }
}

TEST(ZipArchive, DamagedArchives) {
    // The first step that notices the damage. The steps before it must still succeed, so the rows
    // also pin down how much each step checks.
    enum Fails { AtOpen, AtList, AtExtract };
    Bytes data = Pattern(5000, 9);
    // An intact member comes first, so the name reported on failure must be that of the damaged
    // one and not simply the first.
    auto one = [&](RawMember m) { return BuildZip({{"first.bin", Text("ok")}, m}); };
    RawMember good{"x.bin", data};
    auto with = [&](auto change) {
        RawMember m = good;
        change(m);
        return one(m);
    };
    Bytes ok = one(good);
    // Patches the finished archive, for damage to the directory and end record. The helper above
    // changes a member before building, so the rest of that archive still fits together.
    auto mutated = [&](auto change) {
        Bytes b = ok;
        change(b);
        return b;
    };
    // The archive has no comment, so its last 22 bytes are the end record. Offsets from here: 4
    // disk number, 8 and 10 entry counts, 12 directory size, 16 directory offset.
    const size_t endAt = ok.size() - 22;
    // The directory takes 46 + 9 and 46 + 5 bytes, 106 in all. Nine entries would need at least
    // 414, so opening can refuse them. A size of 96 still holds two minimal records, and the
    // shortage shows up only when the names are read.
    struct Case {
        const char* what;
        Bytes archive;
        Fails fails;
    } cases[] = {
        {"CRC mismatch", with([](RawMember& m) { m.crcXor = 1; }), AtExtract},
        {"CRC mismatch, stored", with([](RawMember& m) { m.crcXor = 0x80000000u; m.method = 0; }), AtExtract},
        {"unknown method", with([](RawMember& m) { m.method = 12; }), AtExtract},
        {"declared size too small", with([](RawMember& m) { m.sizeDelta = -1; }), AtExtract},
        {"declared size too large", with([](RawMember& m) { m.sizeDelta = 1; }), AtExtract},
        {"stored size differs", with([](RawMember& m) { m.method = 0; m.sizeDelta = 1; }), AtExtract},
        {"deflate stream cut short", with([](RawMember& m) { m.cut = 10; }), AtExtract},
        {"local header past the end", with([](RawMember& m) { m.offsetDelta = 1 << 20; }), AtExtract},
        {"offset not at a local header", with([](RawMember& m) { m.offsetDelta = 1; }), AtExtract},
        {"local extra past the end", with([](RawMember& m) { m.localExtraLen = 0xFFFF; }), AtExtract},
        {"ZIP64 marker without the field", mutated([&](Bytes& b) {
             // The second search starts four bytes after the first match, or it would find the
             // same record again.
             size_t at = FindSig(b, 0x02014b50, FindSig(b, 0x02014b50) + 4);   // x.bin's record
             for (int i = 0; i < 4; ++i) b[at + 24 + i] = 0xFF;   // uncompressed size
         }), AtList},
        {"directory record garbled", mutated([](Bytes& b) { b[FindSig(b, 0x02014b50)] ^= 0xFF; }), AtList},
        {"directory shorter than its records", mutated([&](Bytes& b) { b[endAt + 12] -= 10; }), AtList},
        {"more entries than fit", mutated([&](Bytes& b) { b[endAt + 8] = b[endAt + 10] = 9; }), AtOpen},
        {"directory offset past its start", mutated([&](Bytes& b) { b[endAt + 17] = 0x7F; }), AtOpen},
        {"second volume", mutated([&](Bytes& b) { b[endAt + 4] = 1; }), AtOpen},
        {"end record cut off", Bytes(ok.begin(), ok.end() - 5), AtOpen},
        {"cut in the directory", Cat({Bytes(ok.begin(), ok.begin() + static_cast<long>(endAt - 20)),
                                      Bytes(ok.end() - 22, ok.end())}),
         AtOpen},
        {"ZIP64 locator to nowhere", mutated([&](Bytes& b) {
             // The locator goes directly before the end record, where a reader looks for it, and
             // names offset 1, where no ZIP64 end record begins.
             Bytes loc;
             Put(loc, 0x07064b50, 4);
             Put(loc, 0, 4);
             Put(loc, 1, 8);
             Put(loc, 1, 4);
             b.insert(b.begin() + static_cast<long>(endAt), loc.begin(), loc.end());
         }), AtOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / "a.zip", c.archive);
        TZipArchive z;
        bool opened = z.Open(dir / "a.zip");
        EXPECT_EQ(opened, c.fails != AtOpen);
        if (!opened) continue;
        std::vector<ZIP_MEMBER> m;
        EXPECT_EQ(z.List(&m, 10), c.fails != AtList);
        std::filesystem::create_directories(dir / "out");
        std::string detail;
        // Extraction reads the directory for itself, so a failed List before it still ends in
        // Damaged.
        EXPECT_EQ(z.ExtractAll(dir / "out", 1u << 20, 10, &detail), TZipArchive::Result::Damaged);
        if (c.fails == AtExtract) {
            EXPECT_EQ(detail, "x.bin");
        }
    }
}

TEST(ZipArchive, WriterRoundTrip) {
    TempDir dir;
    Bytes noisy(200000);
    uint32_t r = 1;
    // A fixed generator gives the same noise on each run, and deflate can hardly shrink it. The
    // top byte is used because the low bits of such a generator repeat after short periods. The
    // first byte is 0x41, from 0x41C67EA6.
    for (uint8_t& b : noisy) b = static_cast<uint8_t>((r = r * 1103515245u + 12345u) >> 24);
    // The third value of an entry makes it a link, the fourth stores it without deflating.
    std::vector<ZipEntry> entries = {
        {"fw/", {}},
        {"fw/main.mot", Text(MainFirmware(0x3A, 'M', 9, "9.0"))},
        {"fw/noisy.bin", noisy},
        {"stored.bin", Pattern(70000), false, true},
        {"empty.bin", {}},
        {"empty-stored.bin", {}, false, true},
    };
    ASSERT_TRUE(WriteZip(dir / "a.zip", entries));
    // The deflated members did shrink; the stored one is there byte for byte.
    Bytes raw = ReadFile(dir / "a.zip");
    // Noise and the stored member take about 270000 bytes, which leaves 40000 for the firmware
    // text, the empty members and the zip records.
    EXPECT_LT(raw.size(), 200000u + 70000u + 40000u);
    EXPECT_NE(std::search(raw.begin(), raw.end(), entries[3].data.begin(), entries[3].data.end()), raw.end());

    TZipArchive z;
    ASSERT_TRUE(z.Open(dir / "a.zip"));
    std::vector<ZIP_MEMBER> m;
    ASSERT_TRUE(z.List(&m, 100));
    ASSERT_EQ(m.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(m[i].Name, entries[i].name);
        EXPECT_EQ(m[i].nSize, entries[i].data.size());
        EXPECT_EQ(m[i].bFolder, i == 0);
        EXPECT_FALSE(m[i].bLink || m[i].bEncrypted);
    }
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(z.ExtractAll(dir / "out", 1u << 20, 100, nullptr), TZipArchive::Result::Ok);
    // Starts at 1 because the first entry is the folder, which has no content to read back.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(ReadFile(dir / "out" + "/" + entries[i].name), entries[i].data) << entries[i].name;

    // A link's data is the path it points to; List has to flag it so that a caller can tell it
    // from a file.
    ASSERT_TRUE(WriteZip(dir / "l.zip", {{"x.mot", Text("fw/main.mot"), true}, {"y.mot", Text("y")}}));
    // The same object is opened on a second archive, and the list still holds six members. The
    // count of 2 shows that both replace what they held instead of adding to it.
    ASSERT_TRUE(z.Open(dir / "l.zip"));
    ASSERT_TRUE(z.List(&m, 100));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(m[0].bLink);
    EXPECT_FALSE(m[1].bLink);
}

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
    uint32_t reg = qvsupport::Crc32Update(qvsupport::kCrc32Init, b.data(), 300);
    reg = qvsupport::Crc32Update(reg, b.data() + 300, 700);
    EXPECT_EQ(~reg, qvsupport::Crc32(b.data(), b.size()));
    // The eight-bytes-a-step loop against a plain bit-by-bit register, at
    // every alignment and tail length.
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t r = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            r ^= uint32_t(p[i]) << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
        }
        return ~r;
    };
    for (size_t off = 0; off < 8; ++off)
        for (size_t n = 0; n < 40; ++n) EXPECT_EQ(qvsupport::Crc32(b.data() + off, n), bitwise(b.data() + off, n));
}

namespace {
Bytes Deflate(const Bytes& in) {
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
        Bytes out(size + 10);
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
    EXPECT_EQ(got, 0u);

    Bytes corrupt = packed;
    corrupt[0] ^= 0xFF;   // not a zlib header
    EXPECT_EQ(z.Uncompress(corrupt.data(), static_cast<uint32_t>(corrupt.size()), out.data(), 20000, &got), 0);

    // A stream cut short ends with zlib's buffer error, which counts as the
    // end: what was inflated so far is returned.
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    EXPECT_EQ(z.Uncompress(cut.data(), static_cast<uint32_t>(cut.size()), out.data(), 20000, &got), 1);
    EXPECT_LT(got, 10000u);
    EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), got));

    TZlibBinder unbound;
    unbound.pInflate = nullptr;
    EXPECT_EQ(unbound.Uncompress(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), 20000, &got), 0);
}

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
    EXPECT_FALSE(TZipArchive::IsSafeMemberName(std::string("x.mot\0/../y", 11)));
    EXPECT_EQ(TZipArchive::LocalName("fw\\sub\\main.mot"), "fw/sub/main.mot");
    EXPECT_EQ(TZipArchive::LocalName("fw/"), "fw");
}

TEST(ZipArchive, ListAndExtractWithStub) {
    TempDir dir;
    ASSERT_TRUE(WriteZip(dir / "a.zip", {{"d/", {}}, {"d/x.bin", Pattern(70000)}, {"y.bin", Pattern(3)}}));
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
    EXPECT_EQ(z.ExtractAll(dir / "out", 70002, 100, &detail), TZipArchive::Result::TooLarge);
    EXPECT_EQ(z.ExtractAll(dir / "out", 70003, 100, &detail), TZipArchive::Result::Ok);
    EXPECT_EQ(ReadFile(dir / "out/d/x.bin"), Pattern(70000));
    EXPECT_EQ(ReadFile(dir / "out/y.bin"), Pattern(3));

    TZipArchive none;
    EXPECT_FALSE(none.Open(dir / "missing.zip"));
    EXPECT_EQ(none.ExtractAll(dir / "out", 1, 1, nullptr), TZipArchive::Result::NotOpen);
}

/*
 * Checks the 24-bit BMP bytes made from one grey byte per dot. One test compares a whole header
 * with a table written out by hand; the others encode small images and look up header fields, dots
 * and padding by offset, with the dot data starting at byte 54. The last test also writes a file,
 * reads it back and removes it.
 */
#include "readers/bmp_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The top byte is widened before its shift, since 0x80 or more moved up by 24 would reach the sign
// bit of an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

TEST(BmpWriter, HeaderFieldsByteExact) {
    // 104 x 2: rows of 312 bytes, no padding, file 54 + 624.
    std::vector<uint8_t> h = TBmpWriter::Header(104, 2);
    // 0x02A6 is 678, the whole file; 0x0270 is 624, the dot data alone; 0x0EC4 is 3780 dots per
    // metre, once for each direction.
    const std::vector<uint8_t> expected = {
        'B', 'M', 0xA6, 0x02, 0x00, 0x00, 0, 0, 0, 0, 54, 0, 0, 0,           // file header
        40, 0, 0, 0, 104, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,      // size, W, H, planes, bpp, compr.
        0x70, 0x02, 0, 0, 0xC4, 0x0E, 0, 0, 0xC4, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(h, expected);
}

TEST(BmpWriter, RowSizesAndPadding) {
    struct Case {
        uint32_t w, h, padding, row, fileSize;
    } cases[] = {
        {104, 2, 0, 312, 54 + 624},
        {16, 1, 0, 48, 54 + 48},
        {8, 3, 0, 24, 54 + 72},
        {5, 2, 1, 16, 54 + 32},   // 15 bytes + 1
        {6, 1, 2, 20, 54 + 20},   // 18 bytes + 2
        {7, 1, 3, 24, 54 + 24},   // 21 bytes + 3
    };
    // 3 x W modulo 4 is 3, 2 and 1 for widths 5, 6 and 7, so with width 8 every padding from 0 to
    // 3 occurs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(TBmpWriter::RowPadding(c.w), c.padding);
        EXPECT_EQ(TBmpWriter::RowBytes(c.w), c.row);
        std::vector<uint8_t> grey(static_cast<size_t>(c.w) * c.h, 0x80);
        std::vector<uint8_t> file = TBmpWriter::Encode(c.w, c.h, grey);
        ASSERT_EQ(file.size(), c.fileSize);
        EXPECT_EQ(U32(file, 2), c.fileSize);
        // The size at offset 34 counts the padding: 32 for 5 x 2, not 30.
        EXPECT_EQ(U32(file, 34), c.fileSize - 54);
        // Padding bytes are zero, dot bytes the grey value.
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t i = 0; i < c.row; ++i)
                EXPECT_EQ(file[54 + y * c.row + i], i < c.w * 3 ? 0x80 : 0x00);
    }
}

TEST(BmpWriter, RowsBottomUpEachDotThreeEqualBytes) {
    // 5 x 3 with a distinct value per dot; file row 0 is image row 2.
    std::vector<uint8_t> grey(15);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(10 * i);
    std::vector<uint8_t> f = TBmpWriter::Encode(5, 3, grey);
    ASSERT_EQ(f.size(), 54u + 3 * 16);
    for (uint32_t fileRow = 0; fileRow < 3; ++fileRow) {
        uint32_t imageRow = 2 - fileRow;
        for (uint32_t x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(f[54 + fileRow * 16 + x * 3 + c], grey[imageRow * 5 + x]);
        EXPECT_EQ(f[54 + fileRow * 16 + 15], 0);
    }
    EXPECT_EQ(U16(f, 26), 1);
    EXPECT_EQ(U16(f, 28), 24);
}

TEST(BmpWriter, RefusesSizesThatDoNotMatchAndWritesTheSameBytesToAFile) {
    // No dots at all, and 3 grey bytes for 4 dots, both give an empty result.
    EXPECT_TRUE(TBmpWriter::Encode(0, 1, {}).empty());
    EXPECT_TRUE(TBmpWriter::Encode(2, 2, std::vector<uint8_t>(3)).empty());

    std::vector<uint8_t> grey = {0, 255, 86, 9, 20, 250};
    std::string path = (std::filesystem::temp_directory_path() / "qvlnk-bmp-writer-test.bmp").string();
    ASSERT_TRUE(TBmpWriter::Write(path, 3, 2, grey));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, TBmpWriter::Encode(3, 2, grey));
    std::remove(path.c_str());

    bool openFailed = false;
    // A folder cannot be opened as a file, and the flag reports just that.
    EXPECT_FALSE(TBmpWriter::Write(std::filesystem::temp_directory_path().string(), 3, 2, grey, &openFailed));
    EXPECT_TRUE(openFailed);
}

}  // namespace

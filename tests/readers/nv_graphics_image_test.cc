#include "readers/nv_graphics_image.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool Parse(const std::string& text, TNVGraphicsImage* img) {
    std::string t = text;
    for (char& c : t)
        if (c == '|') c = 0x1F;
    return img->ParseHeader(reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

TEST(NVGraphicsHeader, FieldsAndBounds) {
    struct Case {
        const char* text;
        bool ok;
        int32_t tone = 0;
        uint32_t w = 0, h = 0, size = 0;
    } cases[] = {
        {"S48|1|100|2|345", true, 48, 100, 2, 345},
        {"S52|4|37|24|1000", true, 52, 37, 24, 1000},
        {"S48x1x10|20|30", true, 48, 10, 20, 30},    // bytes 3 and 5 are not looked at
        {"S47|1|10|20|30", false},                    // tone
        {"S48|0|10|20|30", false},                    // colours 1..4
        {"S48|5|10|20|30", false},
        {"S48|1|0|20|30", false},                     // zero width, height, size
        {"S48|1|10|0|30", false},
        {"S48|1|10|20|0", false},
        {"S48|1|10 20|30", false},                    // separator missing
        {"S48|1|10|20", false},                       // size missing
        {"S48|1|4294967296|1|1", false},              // width past 32 bits
        {"S48|1|4294967295|1|1", true, 48, 4294967295u, 1, 1},
        {"T48|1|10|20|30", false},
        {"S4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TNVGraphicsImage img;
        ASSERT_EQ(Parse(c.text, &img), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(img.nTone, c.tone);
        EXPECT_EQ(img.nWidth, c.w);
        EXPECT_EQ(img.nHeight, c.h);
        EXPECT_EQ(img.nDataSize, c.size);
    }
}

// The bound is on what the reader holds (a grey byte a dot, the compressed
// data), not on the inflate room, which the limit caps instead: an 8192 x
// 4096 graphic (4 MiB a plane) is read.
TEST(NVGraphicsHeader, LimitOnDotsAndCompressedSize) {
    constexpr uint64_t kLimit = 64ull * 1024 * 1024;
    struct Case {
        const char* text;
        bool within;
        uint64_t room;
    } cases[] = {
        {"S48|1|576|1000|5000", true, 576ull * 8 * 1000},
        {"S48|1|8192|4096|5000", true, kLimit},    // 32 Mi dots; W x 8 x H = 256 MiB, capped
        {"S52|4|8192|8192|5000", true, kLimit},    // exactly 64 Mi dots
        {"S48|1|8193|8192|5000", false, kLimit},   // W rounds to 8200
        {"S48|1|4294967295|4294967295|1", false, kLimit},  // the product passes 64 bits
        {"S48|1|8|1|67108865", false, 64},         // compressed size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TNVGraphicsImage img;
        ASSERT_TRUE(Parse(c.text, &img));
        EXPECT_EQ(img.WithinLimit(kLimit), c.within);
        EXPECT_EQ(img.InflateRoom(kLimit), c.room);
    }
}

TEST(NVGraphicsDots, MonochromeRoundsWidthAndLeavesUncoveredDotsWhite) {
    TNVGraphicsImage img;
    ASSERT_TRUE(Parse("S48|1|10|2|1", &img));   // W = 16
    EXPECT_EQ(img.RoundedWidth(), 16u);
    const uint8_t data[] = {0x81, 0x40, 0xFF};  // row 0 and the first byte of row 1
    std::vector<uint8_t> dots = img.ToDots(data, sizeof data);
    ASSERT_EQ(dots.size(), 32u);
    const int black[] = {0, 7, 9, 16, 17, 18, 19, 20, 21, 22, 23};
    for (size_t i = 0; i < dots.size(); ++i) {
        bool isBlack = std::find(std::begin(black), std::end(black), static_cast<int>(i)) != std::end(black);
        EXPECT_EQ(dots[i], isBlack ? 0 : 255) << "dot " << i;
    }
    // Longer data than the image: only W x H dots are filled.
    std::vector<uint8_t> lots(100, 0xFF);
    EXPECT_EQ(img.ToDots(lots.data(), lots.size()), std::vector<uint8_t>(32, 0));
}

TEST(NVGraphicsDots, MultiToneIndexesTheGreyTable) {
    TNVGraphicsImage img;
    ASSERT_TRUE(Parse("S52|4|8|2|1", &img));
    // Four planes of 2 bytes. Dot 0: planes 1,0,0,1 -> index 9 -> 86.
    // Dots 1..15 of row 0 / row 1: index = dot number (every value once).
    uint8_t planes[8] = {};
    for (int dot = 0; dot < 16; ++dot) {
        unsigned index = dot == 0 ? 9 : static_cast<unsigned>(dot);
        for (int k = 0; k < 4; ++k)
            if ((index >> k) & 1) planes[k * 2 + dot / 8] |= static_cast<uint8_t>(0x80 >> (dot % 8));
    }
    std::vector<uint8_t> dots = img.ToDots(planes, sizeof planes);
    ASSERT_EQ(dots.size(), 16u);
    EXPECT_EQ(dots[0], 86);
    const uint8_t grey[16] = {255, 255, 255, 255, 250, 234, 204, 166, 125, 86, 54, 39, 20, 9, 6, 0};
    for (int dot = 1; dot < 16; ++dot) EXPECT_EQ(dots[dot], grey[dot]) << "index " << dot;
    // A stream shorter than the planes: dots past the split stay white.
    std::vector<uint8_t> half = img.ToDots(planes, 4);   // planes of one byte
    for (int dot = 8; dot < 16; ++dot) EXPECT_EQ(half[dot], 255);
}

}  // namespace

// TNVGraphicsImage: the graphics header of an NV graphic (tone, colours,
// width, height, compressed size, as decimal text from the printer), the
// bounds an image must keep, and the conversion of the inflated bit planes
// into grey dots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class TNVGraphicsImage {
public:
    static constexpr int32_t kToneMonochrome = 48;
    static constexpr int32_t kToneMultiTone = 52;
    static constexpr int32_t kMultiTonePlanes = 4;
    static constexpr uint8_t kWhite = 255;
    static constexpr uint8_t kBlack = 0;
    // Grey of a multi-tone dot by its index (plane n bit weighs 2^n).
    static constexpr uint8_t kGreyTable[16] = {255, 255, 255, 255, 250, 234, 204, 166,
                                               125, 86,  54,  39,  20,  9,   6,   0};
    // Largest image accepted, unless the setting below says otherwise: its
    // dots (W x height, one grey byte each, what the reader holds) and its
    // compressed size. The inflate room is capped by it as well.
    static constexpr uint64_t kDefaultImageLimit = 64ull * 1024 * 1024;
    static constexpr const char* kImageLimitSetting = "QVLNK_NV_IMAGE_LIMIT";
    // The limit in force: the setting when it is a positive number, else the default.
    static uint64_t ImageLimit();

    // Reads the header from the reply data (starting at its 'S'). False when
    // it is malformed or a field is out of range (tone 48/52, colours 1..4,
    // width, height and size not 0 and within 32 bits).
    bool ParseHeader(const uint8_t* pData, size_t nLen);
    // True when the dots (W x height) and the compressed size are within nLimit.
    bool WithinLimit(uint64_t nLimit) const;

    // The width rounded up to a multiple of 8.
    uint64_t RoundedWidth() const { return (static_cast<uint64_t>(nWidth) + 7) / 8 * 8; }
    // Room the inflated data may take: W x 8 x height, at most nLimit (call
    // after WithinLimit). Every plane of a real image fits far inside it:
    // four planes of W / 8 x height bytes are half the dots.
    uint64_t InflateRoom(uint64_t nLimit) const;
    bool IsMultiTone() const { return nTone == kToneMultiTone; }

    // W x height grey values, top row first, from the inflated planes. Dots
    // the data do not cover stay white.
    std::vector<uint8_t> ToDots(const uint8_t* pInflated, size_t nLen) const;

    int32_t nTone = 0;
    int32_t nColors = 0;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint32_t nDataSize = 0;
};

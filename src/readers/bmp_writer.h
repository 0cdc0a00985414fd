// TBmpWriter: grey dots as a 24-bit uncompressed BMP file (little-endian
// headers, rows bottom-up, each dot three equal bytes, rows padded with zero
// bytes to a multiple of 4, 3780 pixels per metre both ways).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TBmpWriter {
public:
    static constexpr uint32_t kFileHeaderSize = 14;
    static constexpr uint32_t kInfoHeaderSize = 40;
    static constexpr uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize;
    static constexpr uint16_t kBitsPerPixel = 24;
    static constexpr uint32_t kPixelsPerMetre = 3780;
    // Largest image (file) size the 32-bit header fields can state.
    static constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

    // Zero bytes after each row of nWidth dots.
    static uint32_t RowPadding(uint32_t nWidth);
    // Bytes of one padded row.
    static uint64_t RowBytes(uint32_t nWidth);
    // Pixel bytes of the whole image.
    static uint64_t ImageSize(uint32_t nWidth, uint32_t nHeight);
    // The 54 header bytes of an image of nWidth x nHeight dots.
    static std::vector<uint8_t> Header(uint32_t nWidth, uint32_t nHeight);

    // The whole file for nWidth x nHeight grey values, top row first.
    // Empty when the sizes are 0, do not match pGrey, or overflow the header.
    static std::vector<uint8_t> Encode(uint32_t nWidth, uint32_t nHeight, const std::vector<uint8_t>& grey);
    // Writes the file (created or truncated, binary). False when the file
    // cannot be created (then *pOpenFailed, when given, is set) or written,
    // or the sizes are as Encode refuses.
    static bool Write(const std::string& path, uint32_t nWidth, uint32_t nHeight, const std::vector<uint8_t>& grey,
                      bool* pOpenFailed = nullptr);

private:
    static bool SizesUsable(uint32_t nWidth, uint32_t nHeight, size_t nDots);
    static void Row(uint32_t nWidth, const uint8_t* pGrey, uint8_t* pOut);
};

/*
 * Builds a BMP from grey dots, either whole in memory (Encode) or row by row into a file (Write),
 * which needs just one row buffer. Both pass SizesUsable first, because the narrowing in Header
 * and the pointer steps over the grey data depend on it. They then emit the header and the rows
 * from last to first through Row.
 */
#include "readers/bmp_writer.h"

#include "platform/file_access.h"

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t TBmpWriter::RowPadding(uint32_t nWidth) {
    // Width 5 makes 15 bytes and 15 % 4 = 3, so 1 byte pads the row to 16; width 4 makes 12 and
    // needs none. The 64-bit product keeps a large width from wrapping.
    uint32_t rem = static_cast<uint32_t>((static_cast<uint64_t>(nWidth) * 3) % 4);
    return rem ? 4 - rem : 0;
}

uint64_t TBmpWriter::RowBytes(uint32_t nWidth) { return static_cast<uint64_t>(nWidth) * 3 + RowPadding(nWidth); }

uint64_t TBmpWriter::ImageSize(uint32_t nWidth, uint32_t nHeight) { return RowBytes(nWidth) * nHeight; }

std::vector<uint8_t> TBmpWriter::Header(uint32_t nWidth, uint32_t nHeight) {
    std::vector<uint8_t> h(kPixelOffset, 0);
    // Lossless only for sizes that passed SizesUsable. For 5 x 2 dots image is 32 and the file
    // size field 86.
    uint32_t image = static_cast<uint32_t>(ImageSize(nWidth, nHeight));
    h[0] = 'B';
    h[1] = 'M';
    Put32(h, 2, kPixelOffset + image);
    Put16(h, 6, 0);
    Put16(h, 8, 0);
    Put32(h, 10, kPixelOffset);
    Put32(h, 14, kInfoHeaderSize);
    Put32(h, 18, nWidth);
    Put32(h, 22, nHeight);   // positive: bottom row first
    Put16(h, 26, 1);
    Put16(h, 28, kBitsPerPixel);
    Put32(h, 30, 0);
    Put32(h, 34, image);
    Put32(h, 38, kPixelsPerMetre);
    Put32(h, 42, kPixelsPerMetre);
    Put32(h, 46, 0);
    Put32(h, 50, 0);
    return h;
}

bool TBmpWriter::SizesUsable(uint32_t nWidth, uint32_t nHeight, size_t nDots) {
    if (nWidth == 0 || nHeight == 0) return false;
    // Encode and Write index grey by these sizes, so an exact match keeps their rows inside it.
    if (static_cast<uint64_t>(nWidth) * nHeight != nDots) return false;
    // Height goes into a signed field; the file size must fit 32 bits.
    if (nHeight > 0x7FFFFFFFu || nWidth > 0x7FFFFFFFu) return false;
    // With both sides below 2^31 the product stays under 3 * 2^62, so it cannot wrap and the
    // comparison sees the true size.
    return kPixelOffset + ImageSize(nWidth, nHeight) <= kMaxFileSize;
}

void TBmpWriter::Row(uint32_t nWidth, const uint8_t* pGrey, uint8_t* pOut) {
    for (uint32_t x = 0; x < nWidth; ++x) {
        pOut[3 * x] = pGrey[x];       // blue
        pOut[3 * x + 1] = pGrey[x];   // green
        pOut[3 * x + 2] = pGrey[x];   // red
    }
    // pOut needs room for RowBytes(nWidth) bytes, padding included.
    for (uint32_t p = 0; p < RowPadding(nWidth); ++p) pOut[3 * static_cast<size_t>(nWidth) + p] = 0;
}

std::vector<uint8_t> TBmpWriter::Encode(uint32_t nWidth, uint32_t nHeight, const std::vector<uint8_t>& grey) {
    if (!SizesUsable(nWidth, nHeight, grey.size())) return {};
    std::vector<uint8_t> out = Header(nWidth, nHeight);
    const size_t row = static_cast<size_t>(RowBytes(nWidth));
    out.resize(kPixelOffset + row * nHeight);
    for (uint32_t y = 0; y < nHeight; ++y) {
        // File row y is image row nHeight-1-y.
        Row(nWidth, grey.data() + static_cast<size_t>(nHeight - 1 - y) * nWidth, out.data() + kPixelOffset + row * y);
    }
    return out;
}

bool TBmpWriter::Write(const std::string& path, uint32_t nWidth, uint32_t nHeight, const std::vector<uint8_t>& grey,
                       bool* pOpenFailed) {
    if (pOpenFailed) *pOpenFailed = false;
    if (!SizesUsable(nWidth, nHeight, grey.size())) return false;
    qvplatform::TWriteFile f;
    if (!f.Create(path)) {
        if (pOpenFailed) *pOpenFailed = true;
        return false;
    }
    std::vector<uint8_t> header = Header(nWidth, nHeight);
    if (!f.Write(header.data(), header.size())) return false;
    std::vector<uint8_t> row(static_cast<size_t>(RowBytes(nWidth)));
    for (uint32_t y = 0; y < nHeight; ++y) {
        Row(nWidth, grey.data() + static_cast<size_t>(nHeight - 1 - y) * nWidth, row.data());
        if (!f.Write(row.data(), row.size())) return false;
    }
    // A failed close counts as a failed write: the result is false while *pOpenFailed stays false.
    return f.Close();
}

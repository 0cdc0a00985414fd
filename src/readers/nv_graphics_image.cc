#include "readers/nv_graphics_image.h"

#include "flashwriter/printer_commands.h"
#include "platform/settings.h"

namespace {

constexpr uint8_t kHeaderMark = qvcmd::kNvImageHeaderMark;
using qvcmd::kFieldSeparator;
// Offsets in the header data.
constexpr size_t kToneAt = 1;
constexpr size_t kColorsAt = 4;
constexpr size_t kWidthAt = 6;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Decimal digits from *pos on; stops at the first other byte. False when
// there is no digit or the number passes 32 bits.
bool ReadNumber(const uint8_t* p, size_t n, size_t* pos, uint32_t* out) {
    uint64_t v = 0;
    size_t i = *pos;
    if (i >= n || !IsDigit(p[i])) return false;
    for (; i < n && IsDigit(p[i]); ++i) {
        // Testing after each digit keeps v far below 64-bit overflow, however long the digit run:
        // 4294967295 passes, 4294967296 is refused.
        v = v * 10 + (p[i] - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    *pos = i;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool Separator(const uint8_t* p, size_t n, size_t* pos) {
    if (*pos >= n || p[*pos] != kFieldSeparator) return false;
    ++*pos;
    return true;
}

}  // namespace

uint64_t TNVGraphicsImage::ImageLimit() {
    long v = qvplatform::GetSettingInt(kImageLimitSetting, 0);
    return v > 0 ? static_cast<uint64_t>(v) : kDefaultImageLimit;
}

bool TNVGraphicsImage::ParseHeader(const uint8_t* p, size_t n) {
    // Bytes 3 and 5 are stepped over without a check; the width starts at byte 6 and may have any
    // number of digits.
    if (!p || n <= kWidthAt || p[0] != kHeaderMark) return false;
    if (!IsDigit(p[kToneAt]) || !IsDigit(p[kToneAt + 1]) || !IsDigit(p[kColorsAt])) return false;
    int32_t tone = (p[kToneAt] - '0') * 10 + (p[kToneAt + 1] - '0');
    int32_t colors = p[kColorsAt] - '0';
    size_t pos = kWidthAt;
    uint32_t w = 0, h = 0, size = 0;
    if (!ReadNumber(p, n, &pos, &w) || !Separator(p, n, &pos) || !ReadNumber(p, n, &pos, &h) ||
        !Separator(p, n, &pos) || !ReadNumber(p, n, &pos, &size))
        return false;
    if (tone != kToneMonochrome && tone != kToneMultiTone) return false;
    if (colors < 1 || colors > 4) return false;
    if (w == 0 || h == 0 || size == 0) return false;
    // Fields are assigned only after every check, so a refused header leaves the object as it was.
    nTone = tone;
    nColors = colors;
    nWidth = w;
    nHeight = h;
    nDataSize = size;
    return true;
}

namespace {
// The inflater counts in 32 bits, so no limit goes beyond that.
uint64_t Within32Bits(uint64_t n) { return n < 0xFFFFFFFFull ? n : 0xFFFFFFFFull; }
}  // namespace

bool TNVGraphicsImage::WithinLimit(uint64_t nLimit) const {
    // W x height may pass 64 bits for outside values: compare by division.
    const uint64_t limit = Within32Bits(nLimit);
    if (nHeight == 0 || RoundedWidth() > limit / nHeight) return false;
    return nDataSize <= limit;
}

uint64_t TNVGraphicsImage::InflateRoom(uint64_t nLimit) const {
    const uint64_t limit = Within32Bits(nLimit);
    if (nHeight == 0) return 0;
    return RoundedWidth() * 8 > limit / nHeight ? limit : RoundedWidth() * 8 * nHeight;
}

std::vector<uint8_t> TNVGraphicsImage::ToDots(const uint8_t* pInflated, size_t nLen) const {
    const uint64_t dots = RoundedWidth() * nHeight;
    std::vector<uint8_t> out(static_cast<size_t>(dots), kWhite);
    if (!pInflated) return out;
    size_t at = 0;
    if (!IsMultiTone()) {
        for (size_t i = 0; i < nLen && at < dots; ++i)
            for (int bit = 7; bit >= 0 && at < dots; --bit)
                out[at++] = (pInflated[i] >> bit) & 1 ? kBlack : kWhite;
        return out;
    }
    // The planes lie one after another, a quarter of the data each. A dot with its bit set in
    // planes 0 and 2 has index 1 + 4 = 5, grey 234.
    const size_t plane = nLen / kMultiTonePlanes;
    for (size_t i = 0; i < plane && at < dots; ++i) {
        for (int bit = 7; bit >= 0 && at < dots; --bit) {
            unsigned index = 0;
            for (int k = 0; k < kMultiTonePlanes; ++k) index |= ((pInflated[k * plane + i] >> bit) & 1u) << k;
            out[at++] = kGreyTable[index];
        }
    }
    return out;
}

/*
 * Inflates a zlib stream from memory to memory through function pointers that the constructor
 * points at the linked zlib. Each pass tops up a 4096-byte input buffer when it is empty, inflates
 * into an equally large output buffer and copies that out when full or at the end. The stream,
 * buffers and counters are members, so one object can serve only one call at a time.
 */
#include "support/zlib_binder.h"

#include <cstdio>
#include <cstring>

namespace {
// zlib stream end and buffer error (no progress possible).
constexpr int kStreamEnd = Z_STREAM_END;
constexpr int kBufError = Z_BUF_ERROR;
}  // namespace

TZlibBinder::TZlibBinder() {
    pDeflateInit = &deflateInit_;
    pDeflate = &deflate;
    pDeflateEnd = &deflateEnd;
    pInflateInit = &inflateInit_;
    pInflate = &inflate;
    pInflateEnd = &inflateEnd;
    std::memset(InBuffer, 0, sizeof InBuffer);
    std::memset(OutBuffer, 0, sizeof OutBuffer);
}

int32_t TZlibBinder::Uncompress(const void* pSrc, uint32_t nSrcLen, void* pDst, uint32_t nDstCapacity,
                                uint32_t* pOutLen) {
    if (!pInflate || !pInflateInit || !pInflateEnd) return 0;
    nInCount = 0;
    nOutCount = 0;
    // Cleared before the argument check, so later failures report 0 bytes even if part of the
    // output already reached pDst.
    if (pOutLen) *pOutLen = 0;
    if ((!pSrc && nSrcLen) || (!pDst && nDstCapacity)) return 0;

    std::memset(&Stream, 0, sizeof Stream);
    Stream.zalloc = Z_NULL;
    Stream.zfree = Z_NULL;
    Stream.opaque = Z_NULL;
    Stream.next_in = Z_NULL;
    Stream.avail_in = 0;
    // The linked zlib's own version and record size: it refuses any other.
    int rc = pInflateInit(&Stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (rc != Z_OK) {
        std::fprintf(stderr, "inflateInit: %s\n", Stream.msg ? Stream.msg : "???");
        return 0;
    }
    const uint8_t* src = static_cast<const uint8_t*>(pSrc);
    uint8_t* dst = static_cast<uint8_t*>(pDst);

    // Moves n collected bytes to the destination; false when they would not fit.
    auto collect = [&](uint32_t n) {
        // nOutCount never exceeds nDstCapacity, so the subtraction cannot wrap. With capacity
        // 5000, one full block leaves 904, and a second block of 4096 is refused.
        if (n > nDstCapacity - nOutCount) return false;
        if (n) std::memcpy(dst + nOutCount, OutBuffer, n);
        nOutCount += n;
        return true;
    };

    Stream.next_out = OutBuffer;
    Stream.avail_out = kBufferSize;
    for (;;) {
        if (Stream.avail_in == 0) {
            // A 10000-byte source is fed as 4096, 4096 and 1808.
            uint32_t piece = nSrcLen - nInCount;
            if (piece > kBufferSize) piece = kBufferSize;
            if (piece) std::memcpy(InBuffer, src + nInCount, piece);
            nInCount += piece;
            Stream.next_in = InBuffer;
            Stream.avail_in = piece;
        }
        rc = pInflate(&Stream, Z_NO_FLUSH);
        if (rc == kStreamEnd || rc == kBufError) {
            // The unused space gives the bytes still waiting: avail_out 3196 means 900.
            bool fits = collect(kBufferSize - Stream.avail_out);
            int end = pInflateEnd(&Stream);
            // Tested only after inflateEnd, so zlib's state is released on this path too.
            if (!fits) return 0;
            if (end != Z_OK) {
                std::fprintf(stderr, "inflateEnd: %s\n", Stream.msg ? Stream.msg : "???");
                return 0;
            }
            if (pOutLen) *pOutLen = nOutCount;
            return 1;
        }
        if (rc != Z_OK) {
            std::fprintf(stderr, "inflate: %s\n", Stream.msg ? Stream.msg : "???");
            pInflateEnd(&Stream);
            return 0;
        }
        if (Stream.avail_out == 0) {
            if (!collect(kBufferSize)) {
                pInflateEnd(&Stream);
                return 0;
            }
            Stream.next_out = OutBuffer;
            Stream.avail_out = kBufferSize;
        }
    }
}

// TZlibBinder: the zlib entry points the manager uses to inflate compressed
// NV graphics. zlib is linked into the library, so binding takes the linked
// entry points; nothing is written to disk or loaded at run time.
#pragma once
#include <zlib.h>

#include <cstdint>

class TZlibBinder {
public:
    using DeflateInitFn = int (*)(z_streamp, int, const char*, int);
    using DeflateFn = int (*)(z_streamp, int);
    using DeflateEndFn = int (*)(z_streamp);
    using InflateInitFn = int (*)(z_streamp, const char*, int);
    using InflateFn = int (*)(z_streamp, int);
    using InflateEndFn = int (*)(z_streamp);

    static constexpr uint32_t kBufferSize = 4096;

    TZlibBinder();
    ~TZlibBinder() = default;
    TZlibBinder(const TZlibBinder&) = delete;
    TZlibBinder& operator=(const TZlibBinder&) = delete;

    // Inflates the whole zlib stream at pSrc into pDst. Returns 1 when the
    // stream was inflated and its output fitted in nDstCapacity bytes (the
    // count goes to *pOutLen), 0 otherwise.
    int32_t Uncompress(const void* pSrc, uint32_t nSrcLen, void* pDst, uint32_t nDstCapacity,
                       uint32_t* pOutLen);

    // Entry points; empty when not bound (tests unbind them to see the failure path).
    DeflateInitFn pDeflateInit = nullptr;
    DeflateFn pDeflate = nullptr;
    DeflateEndFn pDeflateEnd = nullptr;
    InflateInitFn pInflateInit = nullptr;
    InflateFn pInflate = nullptr;
    InflateEndFn pInflateEnd = nullptr;

private:
    z_stream Stream{};
    uint8_t InBuffer[kBufferSize];
    uint8_t OutBuffer[kBufferSize];
    uint32_t nInCount = 0;
    uint32_t nOutCount = 0;
};

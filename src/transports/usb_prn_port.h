// TUsbPrnPort: the device side of TQVUSBPRN - the open printer-class device,
// its write time-outs, the index it is found at, and the carry buffer of
// bytes read beyond what a caller asked for (kept across Close).
#pragma once
#include <cstdint>

#include "comm/qvlnk.h"

class TUsbPrnPort {
public:
    static constexpr int32_t kCarrySize = 512;

    intptr_t hDevice = QV_INVALID_HANDLE;
    uint32_t nWriteTimeoutConstant = 2000;
    uint32_t nWriteTimeoutMultiplier = 0;
    int32_t nPortNo = 0;
    uint8_t abCarry[kCarrySize] = {};
    int32_t nCarry = 0;

    // Delivers up to nLen carried bytes from the front; how many.
    int32_t TakeCarry(uint8_t* pBuf, int32_t nLen);
    // Keeps n bytes (at most kCarrySize) for the next reads.
    void KeepCarry(const uint8_t* p, int32_t n);
};

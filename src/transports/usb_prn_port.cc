/*
 * Serves carried bytes first in, first out: TakeCarry copies from the front and shifts the rest
 * down, while KeepCarry replaces whatever was still held.
 */
#include "transports/usb_prn_port.h"

#include <algorithm>
#include <cstring>

int32_t TUsbPrnPort::TakeCarry(uint8_t* pBuf, int32_t nLen) {
    const int32_t k = std::min(nCarry, nLen);
    if (k <= 0) return 0;
    std::memcpy(pBuf, abCarry, static_cast<size_t>(k));
    std::memmove(abCarry, abCarry + k, static_cast<size_t>(nCarry - k));
    nCarry -= k;
    return k;
}

void TUsbPrnPort::KeepCarry(const uint8_t* p, int32_t n) {
    // A negative n empties the carry.
    nCarry = std::clamp(n, 0, kCarrySize);
    if (nCarry) std::memcpy(abCarry, p, static_cast<size_t>(nCarry));
}

/*
 * Sorts a response by its first byte and then tracks only the length and, for a block, the closing
 * 00.
 */
#include "comm/response_framer.h"

#include "comm/response_reader.h"
#include "qvlnkapi.h"

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kBlockEnd = 0x00;
constexpr size_t kAutoStatusLength = 4;

}  // namespace

int32_t TResponseFramer::ClassifyByte(uint8_t b) {
    // Must come first: 0x11 and 0x13 would also pass the block mask below.
    if (b == kXon || b == kXoff) return RESPONSE_NONE;
    // Bits 4 and 1 set, bits 7 and 0 clear: 0x16 & 0x93 is 0x12.
    if ((b & 0x93) == 0x12) return RESPONSE_REALTIME_STATUS;
    if ((b & 0x93) == 0x10) return RESPONSE_AUTO_STATUS;
    if ((b & 0x91) == 0x11) return RESPONSE_BLOCK;
    return RESPONSE_BYTE;
}

bool TResponseFramer::SingleByte() const { return m_kind == RESPONSE_REALTIME_STATUS || m_kind == RESPONSE_BYTE; }

TResponseFramer::Step TResponseFramer::Feed(uint8_t b) {
    if (b == kXon || b == kXoff) return Step::Skip;
    if (m_kind == RESPONSE_NONE) m_kind = ClassifyByte(b);
    ++m_length;
    if (SingleByte()) return Step::Done;
    if (m_kind == RESPONSE_AUTO_STATUS && m_length == kAutoStatusLength) return Step::Done;
    // Tested before the overrun, so an end byte landing exactly on that limit still gives Done.
    if (m_kind == RESPONSE_BLOCK && b == kBlockEnd) return Step::Done;
    // An overlong response is read on only so far, looking for its end.
    if (Overflowed() && m_length - m_capacity >= static_cast<size_t>(QV_RESPONSE_OVERRUN_MAX)) return Step::GiveUp;
    return Step::More;
}

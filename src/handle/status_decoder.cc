/*
 * Turns the four raw status bytes into 0/1 members of the caller's record and into one ready
 * decision. Both rest on kFields, which states each condition's byte, mask and polarity once:
 * Decode walks the whole table, while Ready looks up single entries through Holds.
 */
#include "handle/status_decoder.h"

#include <cstddef>
#include <cstring>

namespace {

struct Field {
    size_t offset;      // member of qvlnk_printer_status
    int answer;         // 0..3: n - 1
    // May cover two bits, and either one is enough: 0x0C matches 0x04, 0x08 and 0x0C.
    uint8_t mask;
    bool whenClear;     // the condition holds when the bits are 0
};

#define QV_FIELD(member, answer, mask, clear) {offsetof(qvlnk_printer_status, member), answer, mask, clear}
// The bit table of the header's comment, as data.
constexpr Field kFields[] = {
    QV_FIELD(online, 0, 0x08, true),
    QV_FIELD(drawer_high, 0, 0x04, false),
    QV_FIELD(waiting_recovery, 0, 0x20, false),
    QV_FIELD(feed_button, 0, 0x40, false),
    QV_FIELD(cover_open, 1, 0x04, false),
    QV_FIELD(feeding_by_button, 1, 0x08, false),
    QV_FIELD(paper_end_stop, 1, 0x20, false),
    QV_FIELD(error, 1, 0x40, false),
    QV_FIELD(recoverable_error, 2, 0x04, false),
    QV_FIELD(cutter_error, 2, 0x08, false),
    QV_FIELD(unrecoverable_error, 2, 0x20, false),
    QV_FIELD(auto_recoverable_error, 2, 0x40, false),
    QV_FIELD(paper_near_end, 3, 0x0C, false),
    QV_FIELD(paper_end, 3, 0x60, false),
};
#undef QV_FIELD

// An offset missing from kFields yields false, so a condition added to kNotReady also needs an
// entry there, or it never blocks a job.
bool Holds(const uint8_t raw[TStatusDecoder::kAnswers], size_t offset) {
    for (const Field& f : kFields) {
        if (f.offset != offset) continue;
        const bool set = (raw[f.answer] & f.mask) != 0;
        return f.whenClear ? !set : set;
    }
    return false;
}

// The conditions any one of which keeps a job from the printer.
constexpr size_t kNotReady[] = {
    offsetof(qvlnk_printer_status, waiting_recovery), offsetof(qvlnk_printer_status, cover_open),
    offsetof(qvlnk_printer_status, paper_end_stop),   offsetof(qvlnk_printer_status, error),
    offsetof(qvlnk_printer_status, recoverable_error), offsetof(qvlnk_printer_status, cutter_error),
    offsetof(qvlnk_printer_status, unrecoverable_error), offsetof(qvlnk_printer_status, auto_recoverable_error),
    offsetof(qvlnk_printer_status, paper_end),
};

}  // namespace

bool TStatusDecoder::Ready(const uint8_t raw[kAnswers]) {
    if (!Holds(raw, offsetof(qvlnk_printer_status, online))) return false;
    for (size_t offset : kNotReady)
        if (Holds(raw, offset)) return false;
    return true;
}

void TStatusDecoder::Decode(const uint8_t raw[kAnswers], qvlnk_printer_status* out) {
    const size_t size = out->size;
    for (const Field& f : kFields) {
        // A member is written only when all its bytes lie within the caller's size: with size 12,
        // one at offset 8 is filled and one at offset 12 stays untouched.
        if (f.offset + sizeof(int32_t) > size) continue;
        bool set = (raw[f.answer] & f.mask) != 0;
        // For online, raw[0] = 0x08 gives 0 and raw[0] = 0 gives 1.
        int32_t v = (f.whenClear ? !set : set) ? 1 : 0;
        std::memcpy(reinterpret_cast<char*>(out) + f.offset, &v, sizeof v);
    }
    if (offsetof(qvlnk_printer_status, raw) + kAnswers <= size) std::memcpy(out->raw, raw, kAnswers);
    if (offsetof(qvlnk_printer_status, ready) + sizeof(int32_t) <= size) {
        // Worked out from raw, not from *out, so members that did not fit cannot change it.
        const int32_t ready = Ready(raw) ? 1 : 0;
        std::memcpy(reinterpret_cast<char*>(out) + offsetof(qvlnk_printer_status, ready), &ready, sizeof ready);
    }
}

// TStatusDecoder: the printer's four real-time status answers (10 04 n,
// n = 1..4) decoded into the named members of qvlnk_printer_status.
#pragma once
#include <cstdint>

#include "qvlnk.h"

class TStatusDecoder {
public:
    // The request for answer n (1..4).
    static constexpr uint8_t kRequest[2] = {0x10, 0x04};
    static constexpr int32_t kAnswers = 4;
    // Fills the members of *out that fit out->size from raw[0..3].
    static void Decode(const uint8_t raw[kAnswers], qvlnk_printer_status* out);
};

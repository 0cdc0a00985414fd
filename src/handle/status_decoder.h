// TStatusDecoder: the printer's four real-time status answers (10 04 n,
// n = 1..4) decoded into the named members of qvlnk_printer_status, and
// the one decision whether the printer is ready for a job.
#pragma once
#include <cstdint>

#include "flashwriter/printer_commands.h"
#include "qvlnk.h"

class TStatusDecoder {
public:
    static constexpr int32_t kAnswers = qvcmd::kRealtimeStatusAnswers;
    // Fills the members of *out that fit out->size from raw[0..3].
    static void Decode(const uint8_t raw[kAnswers], qvlnk_printer_status* out);
    // Ready: on line, cover shut, paper there, printing not stopped, no
    // error of any kind, not waiting for on-line recovery. Paper near end,
    // the drawer and the feed button do not stand in a job's way.
    static bool Ready(const uint8_t raw[kAnswers]);
};

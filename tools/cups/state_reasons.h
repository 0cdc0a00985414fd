// StateReasons: the printer-state-reasons the backend has told CUPS, and the
// "STATE: +reason" / "STATE: -reason" lines that bring CUPS up to date.
#pragma once

#include <set>
#include <string>

#include "qvlnk.h"

namespace qvcups {

class StateReasons {
public:
    // From a status the printer gave: paper end, cover open, paper near end,
    // off line.
    void FromStatus(const qvlnk_printer_status& status);
    // The printer did not answer: only off line is known.
    void Unreachable();
    // A confirmed send was held for `hold`: that condition alone.
    void FromHold(qvlnk_hold_reason hold);
    // The printer confirmed it printed the job: nothing holds it.
    void Printed() { Set({}); }
    // A hold reason in words ("paper end").
    static std::string HoldWords(qvlnk_hold_reason hold);
    // What keeps the printer from a job, in words for the queue's state
    // message ("paper end, cover open"); "" when nothing does.
    static std::string Condition(const qvlnk_printer_status& status);

private:
    void Set(const std::set<std::string>& reasons);
    std::set<std::string> m_reasons;
};

}  // namespace qvcups

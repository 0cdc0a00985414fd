/*
 * Maps a printer status to a set of reason names and prints only the differences from the set told
 * before, so an unchanged status writes no STATE line.
 */
#include "state_reasons.h"

#include <cstdio>

namespace qvcups {

namespace {
// Set compares just these names; a reason added elsewhere but not here would be stored and never
// reported.
const char* const kManaged[] = {"media-empty-error", "cover-open-report", "media-low-report", "offline-report"};
}

bool StateReasons::Ready(const qvlnk_printer_status& s) {
    // Paper near end is reported but does not hold the job.
    return s.online && !s.paper_end && !s.paper_end_stop && !s.cover_open && !s.error;
}

void StateReasons::FromStatus(const qvlnk_printer_status& s) {
    std::set<std::string> now;
    // Paper end replaces the low warning: going from low to empty prints +media-empty-error, then
    // -media-low-report.
    if (s.paper_end || s.paper_end_stop) now.insert("media-empty-error");
    else if (s.paper_near_end) now.insert("media-low-report");
    if (s.cover_open) now.insert("cover-open-report");
    if (!s.online) now.insert("offline-report");
    Set(now);
}

void StateReasons::Unreachable() {
    // What else held is unknown now; keep the rest as they were told.
    std::set<std::string> now = m_reasons;
    now.insert("offline-report");
    Set(now);
}

void StateReasons::Set(const std::set<std::string>& reasons) {
    for (const char* r : kManaged) {
        const bool was = m_reasons.count(r) != 0, is = reasons.count(r) != 0;
        if (was != is) std::fprintf(stderr, "STATE: %c%s\n", is ? '+' : '-', r);
    }
    std::fflush(stderr);
    m_reasons = reasons;
}

}  // namespace qvcups

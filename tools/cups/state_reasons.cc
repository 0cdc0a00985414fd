/*
 * Turns a printer's status, a hold reason or a missing answer into a set of CUPS state reasons,
 * and changes of that set into STATE lines on stderr. The status, hold and unreachable paths each
 * build the complete new set and pass it to Set, which compares it with the set told last.
 * Condition and HoldWords keep no state and only supply wording.
 */
#include "state_reasons.h"

#include <cstdio>

namespace qvcups {

namespace {
// Set walks only this list, so a reason missing here would be stored but never reported.
const char* const kManaged[] = {"media-empty-error", "cover-open-report", "media-low-report", "offline-report",
                                "other-error"};
}

std::string StateReasons::Condition(const qvlnk_printer_status& s) {
    struct Word {
        int32_t qvlnk_printer_status::*member;
        const char* text;
    };
    // Worst first: what a person at the printer fixes first.
    static const Word kWords[] = {
        {&qvlnk_printer_status::paper_end, "paper end"},
        {&qvlnk_printer_status::paper_end_stop, "printing stopped at paper end"},
        {&qvlnk_printer_status::cover_open, "cover open"},
        {&qvlnk_printer_status::unrecoverable_error, "unrecoverable error"},
        {&qvlnk_printer_status::cutter_error, "cutter error"},
        {&qvlnk_printer_status::recoverable_error, "recoverable error"},
        {&qvlnk_printer_status::auto_recoverable_error, "auto-recoverable error"},
        {&qvlnk_printer_status::waiting_recovery, "waiting for on-line recovery"},
    };
    // Paper end and cover open on an off-line printer give "paper end, cover open, off line".
    std::string out;
    auto add = [&out](const char* text) { out += (out.empty() ? "" : ", ") + std::string(text); };
    for (const Word& w : kWords)
        if (s.*w.member) add(w.text);
    // The error bit alone, when no cause was given.
    if (s.error && out.find("error") == std::string::npos) add("error");
    if (!s.online) add("off line");
    // A printer not ready for a reason none of the bits above names.
    if (out.empty() && !s.ready) add("not ready");
    return out;
}

void StateReasons::FromStatus(const qvlnk_printer_status& s) {
    std::set<std::string> now;
    // Paper end outranks near end, so media-low-report is withdrawn once the paper runs out.
    if (s.paper_end || s.paper_end_stop) now.insert("media-empty-error");
    else if (s.paper_near_end) now.insert("media-low-report");
    if (s.cover_open) now.insert("cover-open-report");
    if (!s.online) now.insert("offline-report");
    Set(now);
}

void StateReasons::FromHold(qvlnk_hold_reason hold) {
    // A value outside these cases leaves the reasons as they were; HoldWords answers "off line"
    // for it.
    switch (hold) {
    case QVLNK_HOLD_PAPER_END: Set({"media-empty-error", "offline-report"}); break;
    case QVLNK_HOLD_COVER_OPEN: Set({"cover-open-report", "offline-report"}); break;
    case QVLNK_HOLD_ERROR: Set({"other-error", "offline-report"}); break;
    case QVLNK_HOLD_OFF_LINE:
    case QVLNK_HOLD_NONE: Set({"offline-report"}); break;
    }
}

std::string StateReasons::HoldWords(qvlnk_hold_reason hold) {
    switch (hold) {
    case QVLNK_HOLD_PAPER_END: return "paper end";
    case QVLNK_HOLD_COVER_OPEN: return "cover open";
    case QVLNK_HOLD_ERROR: return "printer error";
    case QVLNK_HOLD_OFF_LINE:
    case QVLNK_HOLD_NONE: break;
    }
    return "off line";
}

void StateReasons::Unreachable() {
    // What else held is unknown now; keep the rest as they were told.
    std::set<std::string> now = m_reasons;
    // Added to a copy because Set withdraws whatever its argument lacks.
    now.insert("offline-report");
    Set(now);
}

void StateReasons::Set(const std::set<std::string>& reasons) {
    for (const char* r : kManaged) {
        // Going from media-empty-error and offline-report to offline-report alone prints just
        // "STATE: -media-empty-error"; an unchanged set prints nothing.
        const bool was = m_reasons.count(r) != 0, is = reasons.count(r) != 0;
        if (was != is) std::fprintf(stderr, "STATE: %c%s\n", is ? '+' : '-', r);
    }
    std::fflush(stderr);
    m_reasons = reasons;
}

}  // namespace qvcups

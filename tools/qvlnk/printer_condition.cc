/*
 * Reduces a probe to one condition for display and, separately, follows a printer over time to
 * tell what changed. For the second, a caller keeps a WatchedState per printer, passes it with
 * each new probe to NextState, and gives the old and new states to Changes. Both ways share the
 * same test for errors. All functions work on their arguments alone and keep nothing.
 */
#include "printer_condition.h"

namespace qvcli {

// The switch has no default, so a compiler can warn when a new Condition lacks its text; the
// return after it serves values outside the enum.
const char* ConditionText(Condition c) {
    switch (c) {
    case Condition::Unknown: return "not yet probed";
    case Condition::Unreachable: return "unreachable";
    case Condition::Error: return "error";
    case Condition::CoverOpen: return "cover open";
    case Condition::PaperOut: return "out of paper";
    case Condition::OffLine: return "off line";
    case Condition::InUse: return "in use";
    case Condition::PaperLow: return "paper low";
    case Condition::Ready: return "ready";
    }
    return "unknown";
}

const char* ConditionWord(Condition c) {
    switch (c) {
    case Condition::Unknown: return "unknown";
    case Condition::Unreachable: return "unreachable";
    case Condition::Error: return "error";
    case Condition::CoverOpen: return "cover_open";
    case Condition::PaperOut: return "paper_out";
    case Condition::OffLine: return "off_line";
    case Condition::InUse: return "in_use";
    case Condition::PaperLow: return "paper_low";
    case Condition::Ready: return "ready";
    }
    return "unknown";
}

bool StatusError(const qvlnk_printer_status& s) {
    return s.error || s.recoverable_error || s.cutter_error || s.unrecoverable_error || s.auto_recoverable_error;
}

bool StatusReady(const qvlnk_printer_status& s) { return s.ready != 0; }

// The first test that holds wins, so the order is the ranking. An open cover with ready at 0 gives
// CoverOpen, not the vaguer OffLine, and low paper is told only of a printer that is otherwise
// ready. Unknown is never returned: a caller without a probe has to choose it itself.
Condition ConditionOf(const ProbeResult& p) {
    if (!p.reachable) return Condition::Unreachable;
    // No status from a reachable printer means either that another host holds it or that the read
    // failed; the latter counts as an error.
    if (!p.haveStatus) return p.inUse ? Condition::InUse : Condition::Error;
    const qvlnk_printer_status& s = p.status;
    if (StatusError(s)) return Condition::Error;
    if (s.cover_open) return Condition::CoverOpen;
    if (s.paper_end || s.paper_end_stop) return Condition::PaperOut;
    if (!StatusReady(s)) return Condition::OffLine;
    if (s.paper_near_end) return Condition::PaperLow;
    return Condition::Ready;
}

WatchedState NextState(const WatchedState& before, const ProbeResult& p) {
    // Starts from the old state, so a probe without a status changes only `known` and `reachable`.
    // Once statusKnown is true it stays true, and the next status read is compared with the last
    // one known.
    WatchedState s = before;
    s.known = true;
    s.reachable = p.reachable;
    if (p.haveStatus) {
        s.statusKnown = true;
        s.online = p.status.online != 0;
        s.paperNearEnd = p.status.paper_near_end != 0;
        s.paperEnd = p.status.paper_end != 0;
        s.coverOpen = p.status.cover_open != 0;
        s.error = StatusError(p.status);
    }
    return s;
}

std::vector<StateChange> Changes(const WatchedState& before, const WatchedState& after) {
    std::vector<StateChange> out;
    if (!after.known) return out;
    bool first = !before.known;
    // A first look tells only of an unreachable printer; a reachable one is no news. Later looks
    // tell of either direction.
    if (first ? !after.reachable : before.reachable != after.reachable)
        out.push_back(after.reachable ? StateChange{"back", "reachable again"} : StateChange{"unreachable", "unreachable"});
    // Until a status has been read the flags are mere defaults, and online = false would be told
    // as "off line".
    if (!after.statusKnown) return out;
    // A status read for the first time (or after it could not be read)
    // counts from "all fine", so only what is wrong is told.
    WatchedState was = before.statusKnown ? before : WatchedState{};
    // The default state is off line. Without this an on-line printer would be announced at the
    // first look, and an off-line one passed over in silence.
    if (!before.statusKnown) was.online = true;
    // Appends one event if the flag differs, with the words for its new value; equal flags add
    // nothing.
    auto flag = [&](bool b, bool a, const char* on, const char* onText, const char* off, const char* offText) {
        if (b != a) out.push_back(a ? StateChange{on, onText} : StateChange{off, offText});
    };
    flag(was.online, after.online, "on_line", "on line", "off_line", "off line");
    flag(was.paperEnd, after.paperEnd, "paper_end", "out of paper", "paper_end_cleared", "paper loaded");
    flag(was.paperNearEnd, after.paperNearEnd, "paper_near_end", "paper low", "paper_near_end_cleared",
         "paper no longer low");
    flag(was.coverOpen, after.coverOpen, "cover_open", "cover open", "cover_closed", "cover closed");
    flag(was.error, after.error, "error", "error", "error_cleared", "error cleared");
    return out;
}

}  // namespace qvcli

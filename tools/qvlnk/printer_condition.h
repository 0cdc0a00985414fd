// PrinterCondition: a printer's state in one word for people (the status
// page, watch, inventory), and the changes between two looks at it.
#pragma once
#include <string>
#include <vector>

#include "printer_probe.h"

namespace qvcli {

// Worst first: a printer shows the first that holds.
enum class Condition { Unknown, Unreachable, Error, CoverOpen, PaperOut, OffLine, InUse, PaperLow, Ready };

// "ready", "paper low", "out of paper", "cover open", "error", "off line",
// "in use", "unreachable", "not yet probed".
const char* ConditionText(Condition c);
// The same as one word for CSS classes and JSON: "ready", "paper_low", ...
const char* ConditionWord(Condition c);

// Ready to print, as the library decides it (qvlnk_printer_status.ready),
// the same for qvlnk status, the CUPS backend and the Python package.
bool StatusReady(const qvlnk_printer_status& s);
// Any of the error bits.
bool StatusError(const qvlnk_printer_status& s);

Condition ConditionOf(const ProbeResult& probe);

// The states that watch reports a change of. A probe that could not read
// the status (in use) keeps the last known status states.
struct WatchedState {
    bool known = false;          // at least one probe done
    bool reachable = false;
    bool statusKnown = false;    // the fields below hold a read status
    bool online = false;
    bool paperNearEnd = false;
    bool paperEnd = false;
    bool coverOpen = false;
    bool error = false;
};

WatchedState NextState(const WatchedState& before, const ProbeResult& probe);

// One change: its event word ("paper_end", "paper_end_cleared",
// "unreachable", "back", ...) and a line for people ("out of paper",
// "paper loaded", ...).
struct StateChange {
    std::string event;
    std::string text;
};
// The changes from `before` to `after`, in a fixed order (reachability
// first). A first look (before.known false) reports only what is not
// fine: unreachable, off line, paper, cover, error.
std::vector<StateChange> Changes(const WatchedState& before, const WatchedState& after);

}  // namespace qvcli

// The words of a printer's condition and the changes watch reports
// between two looks: a first look tells only what is wrong, a look that
// could not read the status keeps the last known one, several changes come
// in a fixed order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "printer_condition.h"

namespace {

using namespace qvcli;

ProbeResult Look(const std::function<void(qvlnk_printer_status&)>& set = nullptr) {
    ProbeResult r;
    r.reachable = r.haveStatus = true;
    qvlnk_printer_status_init(&r.status);
    // The library's ready decision comes with the bits; a condition below
    // that stops a job clears it, as the decoder does.
    r.status.online = r.status.ready = 1;
    if (set) set(r.status);
    return r;
}
ProbeResult Gone() { return ProbeResult{}; }
ProbeResult InUse() {
    ProbeResult r;
    r.reachable = r.inUse = true;
    r.result = QVLNK_ERR_BUSY;
    return r;
}

std::vector<std::string> Events(const std::vector<ProbeResult>& looks) {
    WatchedState s;
    std::vector<std::string> out;
    for (const ProbeResult& p : looks) {
        WatchedState next = NextState(s, p);
        for (const StateChange& c : Changes(s, next)) out.push_back(c.event);
        s = next;
    }
    return out;
}

auto PaperEnd = [](qvlnk_printer_status& s) { s.paper_end = s.paper_near_end = 1; s.online = s.ready = 0; };
auto NearEnd = [](qvlnk_printer_status& s) { s.paper_near_end = 1; };
auto Cover = [](qvlnk_printer_status& s) { s.cover_open = 1; s.online = s.ready = 0; };
auto Cutter = [](qvlnk_printer_status& s) { s.cutter_error = 1; s.error = 1; s.online = s.ready = 0; };

TEST(StateChanges, SequencesOfLooks) {
    struct Case {
        const char* name;
        std::vector<ProbeResult> looks;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a fine printer says nothing", {Look(), Look()}, {}},
        {"a first look tells what is wrong", {Look(PaperEnd)}, {"off_line", "paper_end", "paper_near_end"}},
        {"first look unreachable", {Gone()}, {"unreachable"}},
        {"gone and back, the status unchanged", {Look(), Gone(), Look()}, {"unreachable", "back"}},
        {"near end, end, loaded",
         {Look(), Look(NearEnd), Look(PaperEnd), Look()},
         {"paper_near_end", "off_line", "paper_end", "on_line", "paper_end_cleared", "paper_near_end_cleared"}},
        {"cover open and shut", {Look(), Look(Cover), Look()}, {"off_line", "cover_open", "on_line", "cover_closed"}},
        {"an error and its end", {Look(), Look(Cutter), Look()}, {"off_line", "error", "on_line", "error_cleared"}},
        {"in use keeps the last known status", {Look(NearEnd), InUse(), Look(NearEnd)}, {"paper_near_end"}},
        {"in use on the first look tells nothing", {InUse(), Look()}, {}},
        {"gone with paper low, back with paper low", {Look(NearEnd), Gone(), Look(NearEnd)},
         {"paper_near_end", "unreachable", "back"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Events(c.looks), c.events) << c.name;
}

TEST(StateChanges, ConditionOfALookWorstFirst) {
    struct Case {
        ProbeResult look;
        Condition condition;
        const char* text;
    };
    const Case cases[] = {
        {Look(), Condition::Ready, "ready"},
        {Look(NearEnd), Condition::PaperLow, "paper low"},
        {Look(PaperEnd), Condition::PaperOut, "out of paper"},
        {Look(Cover), Condition::CoverOpen, "cover open"},
        {Look([](qvlnk_printer_status& s) { Cover(s); Cutter(s); }), Condition::Error, "error"},
        {Look([](qvlnk_printer_status& s) { s.waiting_recovery = 1; s.ready = 0; }), Condition::OffLine, "off line"},
        {InUse(), Condition::InUse, "in use"},
        {Gone(), Condition::Unreachable, "unreachable"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConditionOf(c.look), c.condition) << c.text;
        EXPECT_STREQ(ConditionText(ConditionOf(c.look)), c.text);
    }
    // Not ready is the library's word, not a second reading of the bits.
    EXPECT_EQ(ConditionOf(Look([](qvlnk_printer_status& s) { s.ready = 0; })), Condition::OffLine);
}

}  // namespace

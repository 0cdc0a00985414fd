// qvlnk watch: a scripted sequence of changes on 20 printers, every change
// seen once and in order per printer; the text lines name the time, the
// printer and its labels.
#include <map>
#include <regex>

#include "monitoring/monitoring_fixture.h"

namespace {

using namespace qvmon_test;

// Addresses run from MonAddress(40) to MonAddress(59), clear of the 70 and 71 used by the next
// test. The "20" passed to --jobs is a separate literal and doesn't follow this constant.
constexpr int kPrinters = 20;

// A line that doesn't parse records a failure and is left out, so callers count only parsed
// events.
std::vector<json> JsonLinesOf(const std::string& text) {
    std::vector<json> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        json j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line;
        if (!j.is_discarded()) out.push_back(j);
    }
    return out;
}

TEST(Watch, TwentyPrintersEachChangeOnceInOrder) {
    qvupdate::TempFolder dir;
    std::vector<std::unique_ptr<MonPrinter>> printers;
    std::vector<std::string> lines;
    for (int i = 0; i < kPrinters; ++i) {
        printers.push_back(std::make_unique<MonPrinter>(MonAddress(40 + i)));
        lines.push_back(printers.back()->Target() + " site=s" + std::to_string(i % 3));
    }
    std::string hosts = WriteHosts(dir, lines);
    CliOptions o;
    o.limitMs = 120000;
    CliProcess watch({"watch", "--hosts", hosts, "--json", "--interval", "200ms", "--timeout", "300", "--jobs", "20"}, o);

    struct Step {
        std::function<void(MonPrinter&)> apply;
        std::vector<std::string> events;
    };
    // Each step changes one answer byte: a look that reads the four
    // answers while a step lands sees it whole, or not yet.
    const StatusBytes nearEnd{0x12, 0x12, 0x12, 0x1E}, off{0x1A, 0x12, 0x12, 0x1E}, out{0x1A, 0x12, 0x12, 0x7E},
        loaded{0x1A, 0x12, 0x12, 0x12}, cover{0x1A, 0x16, 0x12, 0x12}, shut{0x1A, 0x12, 0x12, 0x12};
    // Events are the differences from the step before. From off to out only the last byte moves,
    // 0x1E to 0x7E, giving paper_end alone; from out to loaded it drops to 0x12 and clears two
    // conditions at once. The first byte stays 0x1A through the cover steps, so they bring no
    // second off_line.
    const std::vector<Step> script = {
        {[&](MonPrinter& p) { p.SetStatus(nearEnd); }, {"paper_near_end"}},
        {[&](MonPrinter& p) { p.SetStatus(off); }, {"off_line"}},
        {[&](MonPrinter& p) { p.SetStatus(out); }, {"paper_end"}},
        {[&](MonPrinter& p) { p.SetStatus(loaded); }, {"paper_end_cleared", "paper_near_end_cleared"}},
        {[&](MonPrinter& p) { p.SetStatus(cover); }, {"cover_open"}},
        {[&](MonPrinter& p) { p.SetStatus(shut); }, {"cover_closed"}},
        {[](MonPrinter& p) { p.SetStatus(Fine()); }, {"on_line"}},
        {[](MonPrinter& p) { p.SetSilent(true); }, {"unreachable"}},
        {[](MonPrinter& p) { p.SetSilent(false); }, {"back"}},
    };
    // A fine printer says nothing at the start; give every printer one look.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<std::string> expected;
    // A running total over all printers: 20 after the first step, 100 after the fourth, whose two
    // events add 40, and 200 at the end.
    size_t seen = 0;
    for (const Step& step : script) {
        // Odd printers a moment after the even ones, so the lines interleave.
        for (int i = 0; i < kPrinters; i += 2) step.apply(*printers[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 1; i < kPrinters; i += 2) step.apply(*printers[i]);
        expected.insert(expected.end(), step.events.begin(), step.events.end());
        seen += step.events.size() * kPrinters;
        // The next step waits until every printer has reported this one; otherwise one look could
        // span two steps and merge or miss their events. Using >= lets surplus lines through here,
        // and the exact comparison at the end catches them.
        ASSERT_TRUE(WaitUntil([&] {
            watch.ReadFor(50);
            return JsonLinesOf(watch.Output()).size() >= seen;
        }, 20000)) << watch.Output() << watch.Errors();
    }
    // More than two intervals of 200 ms pass with nothing changing, so a repeated event would have
    // time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watch.Signal(SIGINT);
    CliResult r = watch.Finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;

    std::map<std::string, std::vector<std::string>> byPrinter;
    std::string lastTime;
    for (const json& j : JsonLinesOf(r.out)) {
        byPrinter[j.value("target", "")].push_back(j.value("event", ""));
        EXPECT_TRUE(std::regex_match(j.value("time", ""), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << j.dump();
        // The pattern above fixes the width of every field, so comparing the strings compares the
        // times. The empty lastTime lets the first line pass.
        EXPECT_GE(j.value("time", ""), lastTime);
        lastTime = j.value("time", "");
        EXPECT_TRUE(j["labels"].contains("site")) << j.dump();
        if (j.value("event", "") == "paper_end") {
            EXPECT_EQ(j.value("condition", ""), "paper_out");
        }
        if (j.value("event", "") == "unreachable") {
            EXPECT_NE(j.value("reason", ""), "");
        }
    }
    ASSERT_EQ(byPrinter.size(), static_cast<size_t>(kPrinters));
    // Comparing whole vectors catches a lost, doubled or swapped event, while the order between
    // different printers stays free.
    for (const auto& p : printers) EXPECT_EQ(byPrinter[p->Target()], expected) << p->Target();
}

TEST(Watch, TextLinesNameTimePrinterLabelsAndWhatWentWrong) {
    qvupdate::TempFolder dir;
    MonPrinter fine(MonAddress(70)), empty(MonAddress(71));
    // Set before watch starts, so its first look already finds the paper out.
    empty.SetStatus(PaperEnd());
    // The three lines carry one label, two labels and none, which covers the forms the pattern
    // below must accept.
    std::string hosts = WriteHosts(dir, {fine.Target() + " site=berlin", empty.Target() + " site=berlin store=2",
                                         NobodyTarget()});
    CliOptions o;
    o.limitMs = 60000;
    CliProcess watch({"watch", "--hosts", hosts, "--interval", "200ms", "--timeout", "300"}, o);
    ASSERT_TRUE(watch.WaitFor(NobodyTarget() + ": unreachable", 10000, true)) << watch.Output() << watch.Errors();
    // Seen before the paper is loaded again, since a change made earlier could go by without any
    // look having found the paper out.
    ASSERT_TRUE(watch.WaitFor(empty.Target() + " site=berlin store=2: out of paper", 10000, true)) << watch.Output();
    empty.SetStatus(Fine());
    ASSERT_TRUE(watch.WaitFor("store=2: paper loaded", 10000, true)) << watch.Output();
    watch.Signal(SIGTERM);
    CliResult r = watch.Finish();
    EXPECT_EQ(r.exitCode, 0);
    // The healthy printer must not appear at all, not even at the first look.
    EXPECT_EQ(r.out.find(fine.Target()), std::string::npos) << r.out;
    // The label group may repeat or be absent. For a target without labels, \S+ first takes the
    // closing colon as well and then gives it back to match ": ".
    std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z tcp://\S+( \w+=\S+)*: .+)");
    std::stringstream in(r.out);
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

}  // namespace

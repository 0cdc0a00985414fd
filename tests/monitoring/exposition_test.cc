// The exposition text of the exporter: each status bit to its own series,
// label values escaped, an unreachable printer, the exporter's own series;
// the whole text checked by promtool where it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "e2e/update_fixture.h"
#include "metrics_text.h"
#include "printer_condition.h"

namespace {

using namespace qvcli;

// A status on line with one bit set and the library's ready decision for it.
ProbeResult Answered(void (*set)(qvlnk_printer_status&), bool ready = true) {
    ProbeResult r;
    r.reachable = true;
    r.haveStatus = true;
    // Runs before the fields are set, since resetting the struct afterwards would wipe them.
    qvlnk_printer_status_init(&r.status);
    r.status.online = 1;
    r.status.ready = ready ? 1 : 0;
    // Comes after the defaults so that a case can also undo one, as the off-line case does with
    // online. A null pointer leaves the plain on-line status.
    if (set) set(r.status);
    // A quarter is exact in binary, so the test can compare the printed text with "0.25".
    r.seconds = 0.25;
    return r;
}

// name{labels} -> value of every sample line.
std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        // Drops the HELP and TYPE lines, which begin with '#', so the map holds samples alone.
        if (line.empty() || line[0] == '#') continue;
        // Splits at the last space because label values may hold spaces: in main_version="1.00
        // ESC"} 1 the first space lies inside the label.
        size_t sp = line.rfind(' ');
        // A series printed twice keeps its last value, so the size of the map counts distinct
        // series.
        out[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return out;
}

// Runs promtool check metrics on text: "" when clean, else what it says.
std::string Promtool(const std::string& text) {
    // Without promtool the result equals that of a passed check, so callers can compare with "" on
    // every machine.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) return "";
    qvupdate::TempFolder dir;
    std::string in = dir.Write("metrics.txt", text);
    std::string out = dir.Path("lint.txt");
    // Both output streams go to one file, so the complaint can be shown in the failed expectation.
    int rc = std::system(("promtool check metrics < " + in + " > " + out + " 2>&1").c_str());
    std::ifstream f(out);
    std::string said((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A failure without output still returns some text, otherwise it would look like a pass.
    return rc == 0 ? "" : said.empty() ? "promtool failed" : said;
}

// One row of the table: the series expected to turn 1, the setter that causes it, and the ready
// value handed in with it. The setter is a plain function pointer, so the lambdas in the table
// can't capture anything.
struct BitCase {
    const char* series;
    void (*set)(qvlnk_printer_status&);
    bool ready;   // the library's ready decision with the bit
};

// Near end of paper and the drawer signal leave the printer ready; the other set bits do not. The
// online row needs no setter because Answered already sets that bit. A new status bit needs a row
// here and its name in kStatusSeries.
const BitCase kBits[] = {
    {"qvlnk_printer_paper_near_end", [](qvlnk_printer_status& s) { s.paper_near_end = 1; }, true},
    {"qvlnk_printer_paper_end", [](qvlnk_printer_status& s) { s.paper_end = 1; }, false},
    {"qvlnk_printer_cover_open", [](qvlnk_printer_status& s) { s.cover_open = 1; }, false},
    {"qvlnk_printer_cutter_error", [](qvlnk_printer_status& s) { s.cutter_error = 1; }, false},
    {"qvlnk_printer_unrecoverable_error", [](qvlnk_printer_status& s) { s.unrecoverable_error = 1; }, false},
    {"qvlnk_printer_auto_recoverable_error", [](qvlnk_printer_status& s) { s.auto_recoverable_error = 1; }, false},
    {"qvlnk_printer_recoverable_error", [](qvlnk_printer_status& s) { s.recoverable_error = 1; }, false},
    {"qvlnk_printer_waiting_recovery", [](qvlnk_printer_status& s) { s.waiting_recovery = 1; }, false},
    {"qvlnk_printer_drawer_high", [](qvlnk_printer_status& s) { s.drawer_high = 1; }, true},
    {"qvlnk_printer_online", nullptr, true},
};

// Series that must be present, as 0 or 1, whenever a status was read, and absent when none was.
// qvlnk_printer_error has no row in kBits because it follows from the four specific error bits.
const char* const kStatusSeries[] = {
    "qvlnk_printer_online", "qvlnk_printer_paper_near_end", "qvlnk_printer_paper_end",
    "qvlnk_printer_cover_open", "qvlnk_printer_error", "qvlnk_printer_cutter_error",
    "qvlnk_printer_unrecoverable_error", "qvlnk_printer_auto_recoverable_error", "qvlnk_printer_recoverable_error",
    "qvlnk_printer_waiting_recovery", "qvlnk_printer_drawer_high"};

// True for the cutter, unrecoverable, auto-recoverable and recoverable series.
// qvlnk_printer_waiting_recovery lacks "_error" and so does not raise the general error series.
bool ErrorBit(const std::string& series) { return series.find("_error") != std::string::npos; }

// Checks each bit against all the status series, so a bit wired to the wrong series fails twice:
// once where 1 is missing and once where it appears.
TEST(Exposition, EachStatusBitSetsItsOwnSeriesAlone) {
    for (const BitCase& c : kBits) {
        SCOPED_TRACE(c.series);
        ProbeResult r = Answered(c.set, c.ready);
        std::string text = PrinterMetricsText({PrinterSample{{{"target", "tcp://127.0.0.2"}}, &r, nullptr}});
        auto samples = Samples(text);
        const std::string l = "{target=\"tcp://127.0.0.2\"}";
        for (const char* s : kStatusSeries) {
            // With cutter_error set, three series are 1: cutter_error itself, online, and the
            // general error. The other eight must be 0.
            bool want = std::string(s) == c.series || std::string(s) == "qvlnk_printer_online" ||
                        (std::string(s) == "qvlnk_printer_error" && ErrorBit(c.series));
            // Indexing the map yields "" for a missing series, which matches neither value, so
            // absence fails too.
            EXPECT_EQ(samples[s + l], want ? "1" : "0") << s;
        }
        EXPECT_EQ(samples["qvlnk_printer_ready" + l], c.ready ? "1" : "0");
        EXPECT_EQ(samples["qvlnk_printer_up" + l], "1");
        EXPECT_EQ(samples["qvlnk_printer_probe_duration_seconds" + l], "0.25");
        EXPECT_EQ(Promtool(text), "");
    }
    // Off line alone: not ready, nothing else set.
    ProbeResult off = Answered([](qvlnk_printer_status& s) { s.online = 0; }, false);
    auto samples = Samples(PrinterMetricsText({PrinterSample{{{"target", "t"}}, &off, nullptr}}));
    EXPECT_EQ(samples["qvlnk_printer_online{target=\"t\"}"], "0");
    EXPECT_EQ(samples["qvlnk_printer_ready{target=\"t\"}"], "0");
}

// Covers text from both sources: the printer's own name and version, and the labels of the hosts
// file.
TEST(Exposition, LabelValuesFromPrintersAndHostsAreEscaped) {
    ProbeResult r = Answered(nullptr);
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    // Holds the three characters that need escaping in a label value: quote, backslash and line
    // feed. Left raw, the line feed would split the sample in two.
    std::snprintf(info.printer_name, sizeof info.printer_name, "QV \"T\"\\90\nX");
    std::snprintf(info.main_version, sizeof info.main_version, "1.00 ESC");
    info.printer_id = 0x20;
    // The two UTF-8 bytes of the umlaut must come out unchanged; only the quotes and the backslash
    // gain a backslash.
    PrinterSample s{{{"target", "tcp://127.0.0.2"}, {"site", "K\xC3\xB6ln \"Dom\""}, {"store", "a\\b"}}, &r, &info};
    std::string text = PrinterMetricsText({s});
    EXPECT_NE(text.find("qvlnk_printer_up{target=\"tcp://127.0.0.2\",site=\"K\xC3\xB6ln \\\"Dom\\\"\",store=\"a\\\\b\"} 1\n"),
              std::string::npos)
        << text;
    // The id 0x20 is written as hex digits without a prefix, and empty serial and mac values keep
    // their labels.
    EXPECT_NE(text.find("model=\"QV \\\"T\\\"\\\\90\\nX\",printer_id=\"20\",main_version=\"1.00 ESC\",serial=\"\",mac=\"\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Promtool(text), "");
}

TEST(Exposition, UnreachablePrinterHasOnlyReachabilityDurationAndKnownIdentity) {
    // Left with reachable and haveStatus at their defaults, which gives up 0 and no status series.
    ProbeResult gone;
    gone.result = QVLNK_ERR_TIMEOUT;
    gone.seconds = 2;
    ProbeResult busy;
    // A printer held by someone else did answer, so it counts as up, yet no status could be read
    // from it.
    busy.reachable = busy.inUse = true;
    busy.result = QVLNK_ERR_BUSY;
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    std::snprintf(info.printer_name, sizeof info.printer_name, "QV-SIM");
    info.printer_id = 0x20;
    // Three states in one text: failed but with an identity known from before, busy, and not
    // probed at all (null result).
    std::string text = PrinterMetricsText({PrinterSample{{{"target", "a"}}, &gone, &info},
                                           PrinterSample{{{"target", "b"}}, &busy, nullptr},
                                           PrinterSample{{{"target", "c"}}, nullptr, nullptr}});
    auto samples = Samples(text);
    EXPECT_EQ(samples["qvlnk_printer_up{target=\"a\"}"], "0");
    EXPECT_EQ(samples["qvlnk_printer_up{target=\"b\"}"], "1");
    EXPECT_EQ(samples["qvlnk_printer_in_use{target=\"b\"}"], "1");
    EXPECT_EQ(samples["qvlnk_printer_probe_duration_seconds{target=\"a\"}"], "2");
    // Uses count because the labels are the thing under test; indexing would add the missing key
    // to the map.
    EXPECT_EQ(samples.count("qvlnk_printer_info{target=\"a\",model=\"QV-SIM\",printer_id=\"20\",main_version=\"\",serial=\"\",mac=\"\"}"), 1u);
    for (const char* s : kStatusSeries) {
        EXPECT_EQ(samples.count(std::string(s) + "{target=\"a\"}"), 0u) << s;
        EXPECT_EQ(samples.count(std::string(s) + "{target=\"b\"}"), 0u) << s;
    }
    // Not probed yet: nothing at all.
    for (const auto& [k, v] : samples) EXPECT_EQ(k.find("target=\"c\""), std::string::npos) << k;
    EXPECT_EQ(Promtool(text), "");
}

TEST(Exposition, AtMostTwentySeriesPerPrinter) {
    ProbeResult r = Answered(nullptr);
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    // The eleven status series, ready, up and the probe duration make fourteen before the info
    // series is counted.
    auto samples = Samples(PrinterMetricsText({PrinterSample{{{"target", "a"}}, &r, &info}}));
    EXPECT_LE(samples.size(), 20u);
    // The lower bound keeps the limit above from passing on a text that has hardly any samples.
    EXPECT_GE(samples.size(), 15u);
}

// Also guards the number format: short default formatting would lose digits of the timestamp.
TEST(Exposition, ExporterSeriesAndTheirErrorsByReason) {
    ExporterStats s;
    s.scrapeSeconds = 0.000125;
    s.pollSeconds = 1.5;
    // Twelve significant digits; printed with six it would read 1.799e+09 and lose the seconds.
    s.lastPollTime = 1799000000.25;
    s.pollRounds = 3;
    s.printersProbed = 12;
    s.printers = 4;
    // A reason that has not occurred is still written as 0, so its series exists before the first
    // error.
    s.errorsByReason = {{"timeout", 2}, {"refused", 0}};
    std::string text = ExporterMetricsText(s);
    auto samples = Samples(text);
    EXPECT_EQ(samples["qvlnk_exporter_last_poll_timestamp_seconds"], "1799000000.25");
    EXPECT_EQ(samples["qvlnk_exporter_scrape_duration_seconds"], "0.000125");
    EXPECT_EQ(samples["qvlnk_exporter_probe_errors_total{reason=\"timeout\"}"], "2");
    EXPECT_EQ(samples["qvlnk_exporter_probe_errors_total{reason=\"refused\"}"], "0");
    EXPECT_EQ(samples["qvlnk_exporter_printers_probed_total"], "12");
    EXPECT_EQ(Promtool(text), "");
}

// A hosts label with one of these names would clash with a label the exporter writes itself, such
// as model in the info series or reason in the error counter.
TEST(Exposition, HostsLabelsMayNotTakeTheExportersNames) {
    for (const char* name : {"target", "model", "serial", "mac", "printer_id", "main_version", "reason", "__name__"})
        EXPECT_TRUE(ReservedLabelName(name)) << name;
    // A single leading underscore is allowed, while "__name__" above is refused.
    for (const char* name : {"site", "store", "region", "_x"}) EXPECT_FALSE(ReservedLabelName(name)) << name;
}

}  // namespace

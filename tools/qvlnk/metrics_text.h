// MetricsText: Prometheus' text exposition (version 0.0.4) of printers'
// probes and of the exporter itself. Every family is written once with its
// HELP and TYPE lines, its samples after them; label values are escaped as
// the format wants (backslash, double quote, line end), so texts from a
// printer or the hosts file cannot break a line.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "printer_probe.h"

namespace qvcli {

using Labels = std::vector<std::pair<std::string, std::string>>;

// One printer's series: `labels` (target first, then the hosts file's) on
// every sample; `probe` its last probe (nullptr: not probed yet, nothing
// but nothing is written); `info` the identity known of it (may be null).
struct PrinterSample {
    Labels labels;
    const ProbeResult* probe = nullptr;
    const qvlnk_printer_info* info = nullptr;
};

// What the exporter tells of itself.
struct ExporterStats {
    double scrapeSeconds = 0;           // building this answer
    double pollSeconds = 0;             // the last poll round
    double lastPollTime = 0;            // its end, seconds since 1970 (0: none yet)
    uint64_t pollRounds = 0;
    uint64_t printersProbed = 0;        // probes made since the start
    size_t printers = 0;                // printers of the hosts file
    std::map<std::string, uint64_t> errorsByReason;  // ProbeErrorWord -> count
};

// The label names the exporter sets itself; a hosts file may not use them.
bool ReservedLabelName(const std::string& name);

// A label value escaped for the exposition format.
std::string EscapeLabelValue(const std::string& value);

// The families of the printers' series.
std::string PrinterMetricsText(const std::vector<PrinterSample>& printers);
// The exporter's own families.
std::string ExporterMetricsText(const ExporterStats& stats);

}  // namespace qvcli

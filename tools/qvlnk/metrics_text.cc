/*
 * Builds the metrics answer as one string, in two independent halves: one over the printers' last
 * probes, one over the exporter's own counters. Both go through the same helpers: a family head is
 * appended first, then its samples, whose label values are escaped on the way. The printer half
 * loops over families outside and printers inside, because the samples of a family have to stand
 * together under its head. Nothing here probes or keeps state between calls, apart from a constant
 * table of the status gauges.
 */
#include "metrics_text.h"

#include <cstdio>
#include <functional>

#include "printer_condition.h"

namespace qvcli {

namespace {

// The identity's labels of qvlnk_printer_info: few values per fleet.
const char* const kInfoLabels[] = {"model", "printer_id", "main_version", "serial", "mac"};

// Two labels give {target="a",site="b"}: the first pair opens the brace, later ones put a comma
// before themselves. No labels give an empty string instead of "{}", so the exporter's own samples
// are a bare name and value. Only values are escaped; names go out as they are and must already be
// valid.
std::string LabelText(const Labels& labels) {
    std::string out;
    for (const auto& [k, v] : labels) {
        out += out.empty() ? "{" : ",";
        out += k + "=\"" + EscapeLabelValue(v) + "\"";
    }
    return out.empty() ? out : out + "}";
}

// Microseconds at most, trailing zeros dropped ("0.2037", "1799000000.5").
std::string Number(double v) {
    char buf[64];
    // Fixed notation, since the default stream format would turn a large timestamp into an
    // exponent and lose digits.
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    // The string has a decimal point for any finite value, so the erase stops there at the latest
    // and zeros of the whole part survive: 0 becomes "0.000000", then "0.", then "0" once the
    // point is popped.
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Must be called once per family and before its first sample. Name and help are written unescaped,
// so a help text may hold no line end or backslash.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The value comes in as finished text, so flags, counts and seconds share this one path, and a
// whole count never passes through a double.
void Sample(std::string& out, const std::string& name, const Labels& labels, const std::string& value) {
    out += name + LabelText(labels) + " " + value + "\n";
}

// One yes/no gauge read from a printer's status. `value` looks at the status fields, so it may
// only be asked about a probe whose haveStatus is true; otherwise it would report the zeros of an
// unread status as facts.
struct StatusSeries {
    const char* name;
    const char* help;
    std::function<bool(const ProbeResult&)> value;
};

// Built on the first call and shared by later ones. A new status gauge needs just a new row here,
// as the writer loops over the table; row order is the order in the output.
const std::vector<StatusSeries>& StatusTable() {
    static const std::vector<StatusSeries> table = {
        {"qvlnk_printer_ready", "Whether the printer is ready to print (on line, cover shut, paper there, no error, not waiting for recovery).",
         [](const ProbeResult& p) { return StatusReady(p.status); }},
        {"qvlnk_printer_online", "Whether the printer is on line.", [](const ProbeResult& p) { return p.status.online != 0; }},
        {"qvlnk_printer_paper_near_end", "Whether the paper roll is near its end.",
         [](const ProbeResult& p) { return p.status.paper_near_end != 0; }},
        {"qvlnk_printer_paper_end", "Whether the printer is out of paper.",
         [](const ProbeResult& p) { return p.status.paper_end != 0 || p.status.paper_end_stop != 0; }},
        {"qvlnk_printer_cover_open", "Whether the printer's cover is open.",
         [](const ProbeResult& p) { return p.status.cover_open != 0; }},
        {"qvlnk_printer_error", "Whether an error holds (any kind).", [](const ProbeResult& p) { return StatusError(p.status); }},
        {"qvlnk_printer_cutter_error", "Whether the auto cutter reports an error.",
         [](const ProbeResult& p) { return p.status.cutter_error != 0; }},
        {"qvlnk_printer_unrecoverable_error", "Whether an unrecoverable error holds (the printer needs service).",
         [](const ProbeResult& p) { return p.status.unrecoverable_error != 0; }},
        {"qvlnk_printer_auto_recoverable_error", "Whether an automatically recoverable error holds (e.g. the head too hot).",
         [](const ProbeResult& p) { return p.status.auto_recoverable_error != 0; }},
        {"qvlnk_printer_recoverable_error", "Whether a recoverable error holds.",
         [](const ProbeResult& p) { return p.status.recoverable_error != 0; }},
        {"qvlnk_printer_waiting_recovery", "Whether the printer waits for on-line recovery.",
         [](const ProbeResult& p) { return p.status.waiting_recovery != 0; }},
        {"qvlnk_printer_drawer_high", "Whether the drawer-kick connector's pin 3 is high (drawer open or shut, as it is wired).",
         [](const ProbeResult& p) { return p.status.drawer_high != 0; }},
    };
    return table;
}

}  // namespace

bool ReservedLabelName(const std::string& name) {
    // The rfind from position 0 is a prefix test: "__name" is reserved, "my__name" is not. Names
    // starting with two underscores belong to Prometheus itself.
    if (name == "target" || name == "reason" || name.rfind("__", 0) == 0) return true;
    // These labels are appended to a printer's own on the info series, so a hosts file label such
    // as "model" would appear twice in one sample, which the format forbids.
    for (const char* n : kInfoLabels)
        if (name == n) return true;
    return false;
}

std::string EscapeLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // One pass over the input, so a backslash added for a quote is not escaped again: a\b" becomes
    // a\\b\". Other bytes, UTF-8 included, pass unchanged.
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// The pointers in `printers` are only read during the call. A family head is written even when no
// printer has a sample for it, so an empty list still gives every family's HELP and TYPE lines.
std::string PrinterMetricsText(const std::vector<PrinterSample>& printers) {
    std::string out;
    // About 1.3 KiB a printer: one allocation for a fleet's answer.
    out.reserve(printers.size() * 1400 + 4096);
    // Runs f over the printers that have a probe, in list order; one not yet probed gets no sample
    // at all rather than a misleading 0.
    auto each = [&](const std::function<void(const PrinterSample&, const ProbeResult&)>& f) {
        for (const PrinterSample& p : printers)
            if (p.probe) f(p, *p.probe);
    };
    Family(out, "qvlnk_printer_up", "gauge",
           "Whether the printer or its network interface answered the last probe (1) or not (0).");
    each([&](const PrinterSample& p, const ProbeResult& r) { Sample(out, "qvlnk_printer_up", p.labels, r.reachable ? "1" : "0"); });
    Family(out, "qvlnk_printer_in_use", "gauge",
           "Whether another host held the printer's print port at the last probe, so its status was not read.");
    // A printer in use counts as up as well: PrinterProbe sets both flags when the open is refused
    // as busy.
    each([&](const PrinterSample& p, const ProbeResult& r) { Sample(out, "qvlnk_printer_in_use", p.labels, r.inUse ? "1" : "0"); });
    for (const StatusSeries& s : StatusTable()) {
        Family(out, s.name, "gauge", s.help);
        // Without a read status the sample is left out, so the series has a gap while a printer is
        // unreachable or in use, instead of a false "not ready" or "no error".
        each([&](const PrinterSample& p, const ProbeResult& r) {
            if (r.haveStatus) Sample(out, s.name, p.labels, s.value(r) ? "1" : "0");
        });
    }
    Family(out, "qvlnk_printer_probe_duration_seconds", "gauge", "How long the last probe of the printer took.");
    each([&](const PrinterSample& p, const ProbeResult& r) {
        Sample(out, "qvlnk_printer_probe_duration_seconds", p.labels, Number(r.seconds));
    });
    Family(out, "qvlnk_printer_info", "gauge", "The printer's identity as labels; always 1.");
    // Looks at `info` and not at the probe, so a known identity can be written for a printer whose
    // last probe failed or is missing.
    for (const PrinterSample& p : printers) {
        if (!p.info) continue;
        Labels labels = p.labels;
        const qvlnk_printer_info& i = *p.info;
        char id[8];
        // Two upper-case hex digits of the low byte: 10 gives "0A", 32 gives "20". A negative id
        // means there is none and becomes an empty label below.
        std::snprintf(id, sizeof id, "%02X", i.printer_id & 0xFF);
        // Same order and count as kInfoLabels, which the loop pairs by index; a label added to one
        // must be added to the other at the same place.
        const std::string values[] = {i.printer_name, i.printer_id < 0 ? std::string() : std::string(id), i.main_version,
                                      i.serial_number, i.mac_address};
        for (size_t k = 0; k < std::size(kInfoLabels); ++k) labels.emplace_back(kInfoLabels[k], values[k]);
        Sample(out, "qvlnk_printer_info", labels, "1");
    }
    return out;
}

// The samples carry no labels except the errors by reason. Seconds go through Number, counts
// through to_string, which keeps all 64 bits exact.
std::string ExporterMetricsText(const ExporterStats& s) {
    std::string out;
    Family(out, "qvlnk_exporter_scrape_duration_seconds", "gauge", "How long building this answer took.");
    Sample(out, "qvlnk_exporter_scrape_duration_seconds", {}, Number(s.scrapeSeconds));
    Family(out, "qvlnk_exporter_poll_duration_seconds", "gauge", "How long the last round over every printer took.");
    Sample(out, "qvlnk_exporter_poll_duration_seconds", {}, Number(s.pollSeconds));
    Family(out, "qvlnk_exporter_last_poll_timestamp_seconds", "gauge",
           "When the last round over every printer ended, in seconds since 1970 (0: none yet).");
    Sample(out, "qvlnk_exporter_last_poll_timestamp_seconds", {}, Number(s.lastPollTime));
    Family(out, "qvlnk_exporter_poll_rounds_total", "counter", "Rounds over every printer since the start.");
    Sample(out, "qvlnk_exporter_poll_rounds_total", {}, std::to_string(s.pollRounds));
    Family(out, "qvlnk_exporter_printers", "gauge", "Printers in the hosts file.");
    Sample(out, "qvlnk_exporter_printers", {}, std::to_string(s.printers));
    Family(out, "qvlnk_exporter_printers_probed_total", "counter", "Probes of printers since the start.");
    Sample(out, "qvlnk_exporter_printers_probed_total", {}, std::to_string(s.printersProbed));
    Family(out, "qvlnk_exporter_probe_errors_total", "counter", "Failed probes since the start, by reason.");
    // One sample per reason in the map, in alphabetical order. With an empty map only the family's
    // head is written.
    for (const auto& [reason, n] : s.errorsByReason)
        Sample(out, "qvlnk_exporter_probe_errors_total", {{"reason", reason}}, std::to_string(n));
    return out;
}

}  // namespace qvcli

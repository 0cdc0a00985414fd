// qvlnk status, qvlnk info: the printer's state in words, and who it is.
// status's exit code says ready (0), not ready (3) or unreachable (4).
#include <memory>
#include <string>
#include <vector>

#include "command_set.h"
#include "exit_codes.h"
#include "printer_session.h"
#include "text_format.h"

namespace qvcli {

namespace {

// Both commands take the same arguments, but AddTargetCommand makes a separate object for each.
struct TargetArgs {
    CommonOptions options;
    std::string target;
};

// The end of the paper outranks the near end, so a printer reporting both gives "end". These words
// go into the JSON; the text output has its own wording.
const char* PaperWord(const qvlnk_printer_status& s) {
    if (s.paper_end) return "end";
    if (s.paper_near_end) return "near_end";
    return "ok";
}

// Names the causes the printer gives, in a fixed order. The general error flag adds a word just
// when no cause is set: error with cutter_error gives "cutter", error alone gives "unspecified". A
// cause counts even if the general flag is clear, so an empty list means that none of the five
// flags is set.
std::vector<std::string> ErrorWords(const qvlnk_printer_status& s) {
    std::vector<std::string> words;
    if (s.recoverable_error) words.push_back("recoverable");
    if (s.cutter_error) words.push_back("cutter");
    if (s.unrecoverable_error) words.push_back("unrecoverable");
    if (s.auto_recoverable_error) words.push_back("auto_recoverable");
    if (s.error && words.empty()) words.push_back("unspecified");
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    // The separator depends on what has been collected so far, so the first word gets none:
    // "cutter" and "unrecoverable" become "cutter, unrecoverable", and an empty list gives an
    // empty string.
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

int RunStatus(const TargetArgs& a) {
    Reporter reporter("status", a.options);
    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    qvlnk_printer_status s;
    qvlnk_printer_status_init(&s);
    qvlnk_result r = qvlnk_status(session.Get(), &s);
    if (r != QVLNK_OK) return session.Fail(reporter, r, "read the status");
    // The library decides "ready", for every program alike.
    bool ready = s.ready != 0;
    std::vector<std::string> errors = ErrorWords(s);
    Json& j = reporter.Result();
    j["ready"] = ready;
    j["online"] = s.online != 0;
    j["cover_open"] = s.cover_open != 0;
    j["paper"] = PaperWord(s);
    j["paper_end_stop"] = s.paper_end_stop != 0;
    j["drawer_high"] = s.drawer_high != 0;
    j["feed_button"] = s.feed_button != 0;
    j["feeding_by_button"] = s.feeding_by_button != 0;
    j["waiting_recovery"] = s.waiting_recovery != 0;
    j["errors"] = errors;
    j["raw"] = Format("%02X %02X %02X %02X", s.raw[0], s.raw[1], s.raw[2], s.raw[3]);
    std::string paper = s.paper_end ? "end" : s.paper_near_end ? "near end" : "ok";
    reporter.Text(a.target + ": " + (ready ? "ready" : "not ready"));
    if (!reporter.Quiet()) {
        reporter.Text(std::string("  online    ") + (s.online ? "yes" : "no"));
        reporter.Text(std::string("  cover     ") + (s.cover_open ? "open" : "closed"));
        reporter.Text("  paper     " + paper + (s.paper_end_stop ? " (printing stopped)" : ""));
        reporter.Text(std::string("  drawer    pin 3 ") + (s.drawer_high ? "high" : "low"));
        reporter.Text("  errors    " + (errors.empty() ? std::string("none") : Joined(errors)));
        if (s.waiting_recovery) reporter.Text("  waiting for on-line recovery");
        if (s.feed_button || s.feeding_by_button) reporter.Text("  feed button pressed");
    }
    return reporter.Finish(ready ? kExitOk : kExitNotReady, true);
}

// Values the printer did not give are treated differently in the two outputs: the JSON keeps the
// key, with null for a negative number, while the text leaves the whole line out.
int RunInfo(const TargetArgs& a) {
    Reporter reporter("info", a.options);
    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    qvlnk_result r = qvlnk_info(session.Get(), &info);
    if (r != QVLNK_OK) return session.Fail(reporter, r, "read the printer's identity");
    // A negative number means the value is unknown. Zero is a real value and is passed on as 0.
    auto number = [](int32_t v) { return v < 0 ? Json(nullptr) : Json(v); };
    Json& j = reporter.Result();
    j["kind"] = KindWord(info.kind);
    j["printer_name"] = info.printer_name;
    j["main_version"] = info.main_version;
    j["serial_number"] = info.serial_number;
    j["language"] = info.language;
    j["printer_id"] = number(info.printer_id);
    j["extended_id"] = number(info.extended_id);
    j["type_id"] = number(info.type_id);
    j["version_id"] = number(info.version_id);
    Json i = Json::object();
    i["product"] = info.interface_product;
    i["name"] = info.interface_name;
    i["hard_version"] = info.interface_hard_version;
    i["soft_version"] = info.interface_soft_version;
    i["serial"] = info.interface_serial;
    i["mac_address"] = info.mac_address;
    // Three states: negative is unknown and gives null, 0 gives false, anything above gives true.
    // The text output below makes the same distinction by leaving the line out when the value is
    // negative.
    i["extended_flow"] = info.extended_flow < 0 ? Json(nullptr) : Json(info.extended_flow != 0);
    j["interface"] = i;

    // The label is padded to 18 characters after two blanks, so the values line up from the 21st
    // column. A longer label would push its value out of line.
    auto line = [&](const char* label, const std::string& value) {
        if (!value.empty()) reporter.Text(Format("  %-18s%s", label, value.c_str()));
    };
    // An unknown ID becomes an empty string, which makes line drop it. Hex2 alone would show -1 as
    // FF, which looks like a real ID.
    auto hex = [](int32_t v) { return v < 0 ? std::string() : Hex2(v); };
    reporter.Text(a.target + ": " + info.printer_name);
    line("main version", info.main_version);
    line("serial number", info.serial_number);
    line("language", info.language);
    line("printer ID", hex(info.printer_id));
    // The extended ID is shown in decimal, unlike the three other IDs, which are shown as two hex
    // digits.
    line("extended ID", info.extended_id < 0 ? std::string() : std::to_string(info.extended_id));
    line("type ID", hex(info.type_id));
    line("version ID", hex(info.version_id));
    line("interface", info.interface_product);
    line("interface model", info.interface_name);
    line("hardware version", info.interface_hard_version);
    line("software version", info.interface_soft_version);
    line("interface serial", info.interface_serial);
    line("MAC address", info.mac_address);
    if (info.extended_flow >= 0) line("extended flow", info.extended_flow ? "on" : "off");
    return reporter.Finish(kExitOk);
}

// Registers one command with a TARGET and the common options. The function passed as run is called
// with the parsed arguments, so a further command of this shape needs just its own function and
// one more call.
void AddTargetCommand(CLI::App& app, CommandSet& set, const char* name, const char* help,
                      int (*run)(const TargetArgs&)) {
    // The argument object must outlive this function, since the parser fills it later; the
    // action's copy of the pointer sees to that.
    auto a = std::make_shared<TargetArgs>();
    CLI::App* command = app.add_subcommand(name, help);
    command->add_option("TARGET", a->target, "the printer, e.g. tcp://127.0.0.2 or serial:/dev/ttyUSB0")->required();
    AddJsonOption(command, a->options);
    AddQuietOption(command, a->options);
    AddTimeoutOption(command, a->options);
    set.Add(command, [a, run] { return run(*a); });
}

}  // namespace

void AddStatusCommands(CLI::App& app, CommandSet& set) {
    AddTargetCommand(app, set, "status",
                     "the printer's state in words; exit 0 ready, 3 not ready, 4 unreachable", &RunStatus);
    AddTargetCommand(app, set, "info", "the printer's identification and versions", &RunInfo);
}

}  // namespace qvcli

// qvlnk ports, qvlnk discover: what can be opened. Both print one line per
// port or printer (with --json one object per line), so their output can be
// fed to `qvlnk update --hosts -`.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "command_set.h"
#include "exit_codes.h"
#include "printer_session.h"
#include "terminal.h"
#include "text_format.h"

namespace qvcli {

namespace {

// The help text of --timeout spells this number out, so the two have to change together.
constexpr int32_t kDefaultDiscoverMs = 3000;

// One port in both output forms: the finished JSON object, and the strings the text table is
// padded from.
struct PortRow {
    Json json;
    std::string target, name, description;
};

// Only gathers: `user` is the vector RunPorts passes in, and nothing is printed here because the
// table's column widths depend on every row.
int QVLNK_CDECL CollectPort(const qvlnk_port* port, void* user) {
    auto* rows = static_cast<std::vector<PortRow>*>(user);
    PortRow row;
    row.target = port->target;
    row.name = port->name;
    row.description = port->description;
    // A negative vendor or product id counts as absent. Both must be there, or the text leaves the
    // pair out and the JSON gives null for both.
    bool usb = port->usb_vendor_id >= 0 && port->usb_product_id >= 0;
    // A description "USB Serial" with ids 0x1a86 and 0x7523 becomes "USB Serial (1a86:7523)"; an
    // empty one becomes "(1a86:7523)" without a leading space. The JSON keeps the bare
    // description, since its ids have fields of their own.
    if (usb) row.description += Format("%s(%04x:%04x)", row.description.empty() ? "" : " ",
                                       static_cast<unsigned>(port->usb_vendor_id), static_cast<unsigned>(port->usb_product_id));
    // Json keeps insertion order, so these assignments put the first four fields in the same order
    // as Reporter::Finish does.
    row.json["command"] = "ports";
    row.json["target"] = port->target;
    row.json["ok"] = true;
    row.json["exit"] = static_cast<int>(kExitOk);
    row.json["kind"] = KindWord(port->kind);
    row.json["name"] = port->name;
    row.json["path"] = port->path;
    row.json["description"] = port->description;
    row.json["usb_vendor_id"] = usb ? Json(port->usb_vendor_id) : Json(nullptr);
    row.json["usb_product_id"] = usb ? Json(port->usb_product_id) : Json(nullptr);
    rows->push_back(std::move(row));
    return 0;
}

// The JSON branch prints the rows itself and does not call Finish, which would add one more object
// after them. An empty list is a success: no JSON lines at all, or a note in text mode.
int RunPorts(const CommonOptions& options) {
    Reporter reporter("ports", options);
    std::vector<PortRow> rows;
    int32_t found = 0;
    qvlnk_result r = qvlnk_list_ports(&CollectPort, &rows, &found);
    if (r != QVLNK_OK) return reporter.Fail(r, "cannot list the ports: " + ThreadLastError(r));
    if (options.json) {
        for (const PortRow& row : rows) std::puts(JsonLine(row.json).c_str());
        return kExitOk;
    }
    // The starting widths are the lengths of the headings "TARGET" and "NAME", so short entries
    // cannot make a column narrower than its title.
    size_t targetWidth = 6, nameWidth = 4;
    for (const PortRow& row : rows) {
        targetWidth = std::max(targetWidth, row.target.size());
        nameWidth = std::max(nameWidth, row.name.size());
    }
    // Columns padded to the widest entry; a port without a description ends at its name.
    auto line = [&](const std::string& target, const std::string& name, const std::string& description) {
        std::string text = Format("%-*s  %-*s  %s", static_cast<int>(targetWidth), target.c_str(),
                                  static_cast<int>(nameWidth), name.c_str(), description.c_str());
        // Cuts the padding left by an empty last column. For a line of blanks only,
        // find_last_not_of gives npos, and npos + 1 wraps to 0, which empties the line.
        text.erase(text.find_last_not_of(' ') + 1);
        reporter.Text(text);
    };
    // The heading is for a terminal only; in a pipe each line is a port.
    if (IsTerminal(stdout)) line("TARGET", "NAME", "DESCRIPTION");
    for (const PortRow& row : rows) line(row.target, row.name, row.description);
    if (rows.empty()) reporter.Note("no ports found");
    return kExitOk;
}

// What RunDiscover hands through the C callback. `options` is borrowed and must outlive the
// qvlnk_discover call; `header` is true while the heading is still to be printed.
struct DiscoverState {
    const CommonOptions* options;
    bool header = false;
    int count = 0;
};

// Prints and flushes inside the callback, without waiting for the full list. The widths are
// therefore fixed, and a longer value pushes its row out of line.
int QVLNK_CDECL PrintDiscovered(const qvlnk_discovered* p, void* user) {
    auto* state = static_cast<DiscoverState*>(user);
    ++state->count;
    if (state->options->json) {
        Json j = Json::object();
        j["command"] = "discover";
        j["target"] = p->target;
        j["ok"] = true;
        j["exit"] = static_cast<int>(kExitOk);
        j["address"] = p->address;
        j["mac_address"] = p->mac_address;
        j["product"] = p->product;
        j["hard_version"] = p->hard_version;
        j["soft_version"] = p->soft_version;
        // in_use has three states: negative is unknown (null here, "unknown" in the text), 0 is
        // free, anything else is in use.
        j["in_use"] = p->in_use < 0 ? Json(nullptr) : Json(p->in_use != 0);
        std::puts(JsonLine(j).c_str());
        std::fflush(stdout);
        return 0;
    }
    // The heading waits for the first printer, so a search without answers prints none.
    if (state->header) {
        std::printf("%-22s  %-17s  %-20s  %-6s  %-6s  %s\n", "TARGET", "MAC", "PRODUCT", "HARD", "SOFT", "IN USE");
        state->header = false;
    }
    const char* inUse = p->in_use < 0 ? "unknown" : p->in_use ? "yes" : "no";
    std::printf("%-22s  %-17s  %-20s  %-6s  %-6s  %s\n", p->target, p->mac_address, p->product, p->hard_version,
                p->soft_version, inUse);
    std::fflush(stdout);
    return 0;
}

int RunDiscover(const CommonOptions& options, int32_t timeoutMs) {
    Reporter reporter("discover", options);
    DiscoverState state{&options, !options.json && IsTerminal(stdout), 0};
    int32_t found = 0;
    qvlnk_result r = qvlnk_discover(timeoutMs, &PrintDiscovered, &state, &found);
    // No handle exists here to take a port kind from, so the network kind is named outright for
    // the choice of the hint.
    if (r != QVLNK_OK) return reporter.Fail(r, "discovery failed: " + ThreadLastError(r), QVLNK_KIND_NET);
    // Silence from the network is not a failure: the note goes to stderr and the exit code stays
    // kExitOk.
    if (state.count == 0) reporter.Note(Format("no printer answered within %d ms", static_cast<int>(timeoutMs)));
    return kExitOk;
}

}  // namespace

// The parser writes into the option objects and the commands run after this function has returned.
// Each lambda therefore holds its own shared_ptr copy, which keeps the objects alive until then.
void AddPortCommands(CLI::App& app, CommandSet& set) {
    auto portsOptions = std::make_shared<CommonOptions>();
    CLI::App* ports = app.add_subcommand("ports", "list the ports of this machine, each with the target that opens it");
    AddJsonOption(ports, *portsOptions);
    set.Add(ports, [portsOptions] { return RunPorts(*portsOptions); });

    auto discoverOptions = std::make_shared<CommonOptions>();
    auto timeout = std::make_shared<int32_t>(kDefaultDiscoverMs);
    CLI::App* discover = app.add_subcommand("discover", "list the network printers that answer the probe");
    AddJsonOption(discover, *discoverOptions);
    // The option is bound to *timeout, which keeps kDefaultDiscoverMs when the flag is not given.
    discover->add_option("--timeout", *timeout, "how long to listen for answers, in ms (default 3000)")
        ->check(WholeNumber(1, 60000, "milliseconds"));
    set.Add(discover, [discoverOptions, timeout] { return RunDiscover(*discoverOptions, *timeout); });
}

}  // namespace qvcli

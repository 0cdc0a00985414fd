// qvlnk inventory: who every printer of a hosts file is (model, printer
// ID, serial number, versions, MAC, interface), its state and the hosts
// file's labels; --diff compares with an earlier `--json` inventory:
// firmware changed, printers new, vanished or replaced (another serial
// number at the same target).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "command_set.h"
#include "exit_codes.h"
#include "fleet_poller.h"
#include "text_format.h"

namespace qvcli {

namespace {

struct InventoryArgs {
    CommonOptions options;
    std::string hosts;
    bool csv = false;
    std::string diff;
    int jobs = 32;
};

// An earlier inventory's printers can be many but not endless.
constexpr std::streamsize kMaxOldInventory = 64 << 20;

Json PrinterJson(const FleetPrinter& p) {
    Json j = Json::object();
    j["target"] = p.host.target;
    Json labels = Json::object();
    for (const auto& [k, v] : p.host.labels) labels[k] = v;
    j["labels"] = labels;
    j["reachable"] = p.last.reachable;
    j["status"] = ConditionWord(p.condition);
    const qvlnk_printer_info& i = p.info;
    bool known = p.haveInfo;
    j["model"] = known ? i.printer_name : "";
    j["printer_id"] = known && i.printer_id >= 0 ? Hex2(i.printer_id) : "";
    j["serial_number"] = known ? i.serial_number : "";
    j["main_version"] = known ? i.main_version : "";
    j["interface"] = known ? KindWord(i.kind) : "";
    j["interface_product"] = known ? i.interface_product : "";
    j["interface_model"] = known ? i.interface_name : "";
    j["interface_hard_version"] = known ? i.interface_hard_version : "";
    j["interface_soft_version"] = known ? i.interface_soft_version : "";
    j["mac_address"] = known ? i.mac_address : "";
    j["error"] = p.last.result == QVLNK_OK ? "" : p.last.error;
    return j;
}

std::string CsvField(const std::string& v) {
    // Quoted always; a leading =, +, - or @ is kept from spreadsheets' formulas.
    std::string out = "\"";
    if (!v.empty() && std::string("=+-@").find(v[0]) != std::string::npos) out += "'";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

const char* const kColumns[] = {"target", "labels", "status", "model", "printer_id", "serial_number", "main_version",
                                "interface", "interface_product", "interface_model", "interface_hard_version",
                                "interface_soft_version", "mac_address", "error"};

std::string LabelsText(const Json& labels) {
    std::string out;
    for (auto it = labels.begin(); it != labels.end(); ++it)
        out += (out.empty() ? "" : " ") + it.key() + "=" + it.value().get<std::string>();
    return out;
}

std::string Field(const Json& j, const char* key) {
    if (std::string(key) == "labels") return LabelsText(j["labels"]);
    return j.value(key, std::string());
}

bool ReadOld(const std::string& path, std::map<std::string, Json>* old, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    text.resize(static_cast<size_t>(kMaxOldInventory) + 1);
    in.read(text.data(), kMaxOldInventory + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kMaxOldInventory)) {
        *error = path + ": larger than 64 MiB, no inventory";
        return false;
    }
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("printers") || !j["printers"].is_array()) {
        *error = path + ": not the JSON of qvlnk inventory --json (an object with \"printers\")";
        return false;
    }
    for (const Json& p : j["printers"]) {
        if (!p.is_object() || !p.contains("target") || !p["target"].is_string()) {
            *error = path + ": a printer without a \"target\" text";
            return false;
        }
        (*old)[p["target"].get<std::string>()] = p;
    }
    return true;
}

Json Change(const std::string& target, const char* what, const std::string& before, const std::string& after) {
    Json c = Json::object();
    c["target"] = target;
    c["change"] = what;
    c["before"] = before;
    c["after"] = after;
    return c;
}

Json Differences(const std::map<std::string, Json>& old, const Json& now) {
    Json out = Json::array();
    std::map<std::string, const Json*> current;
    for (const Json& p : now) current[p.value("target", "")] = &p;
    auto answered = [](const Json& p) { return p.value("reachable", false) && !p.value("serial_number", "").empty(); };
    for (const Json& p : now) {
        std::string t = p.value("target", "");
        auto it = old.find(t);
        bool wasThere = it != old.end() && answered(it->second);
        if (!answered(p)) {
            if (wasThere) out.push_back(Change(t, "vanished", it->second.value("serial_number", ""), ""));
            continue;
        }
        if (!wasThere) {
            out.push_back(Change(t, "new", "", p.value("serial_number", "")));
            continue;
        }
        const Json& o = it->second;
        if (o.value("serial_number", "") != p.value("serial_number", ""))
            out.push_back(Change(t, "replaced", o.value("serial_number", ""), p.value("serial_number", "")));
        else if (o.value("main_version", "") != p.value("main_version", ""))
            out.push_back(Change(t, "firmware", o.value("main_version", ""), p.value("main_version", "")));
    }
    for (const auto& [t, o] : old)
        if (!current.count(t) && answered(o)) out.push_back(Change(t, "vanished", o.value("serial_number", ""), ""));
    return out;
}

int RunInventory(const InventoryArgs& a) {
    Reporter reporter("inventory", a.options);
    std::string error;
    std::vector<FleetHost> hosts;
    if (!ReadFleetHosts(a.hosts, &hosts, &error)) return reporter.FailUsage("--hosts: " + error);
    std::map<std::string, Json> old;
    if (!a.diff.empty() && !ReadOld(a.diff, &old, &error))
        return reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, "--diff: " + error);
    FleetPoller poller(hosts, a.jobs, a.options.timeoutMs < 0 ? 2000 : a.options.timeoutMs);
    poller.SetAlwaysInfo(true);
    poller.Round();
    Json printers = Json::array();
    int reachable = 0;
    for (const FleetPrinter& p : poller.Snapshot()) {
        printers.push_back(PrinterJson(p));
        reachable += p.last.reachable ? 1 : 0;
    }
    Json changes = a.diff.empty() ? Json(nullptr) : Differences(old, printers);
    Json& r = reporter.Result();
    r["printers"] = printers;
    if (!a.diff.empty()) r["changes"] = changes;
    r["summary"] = {{"printers", printers.size()}, {"reachable", reachable}};
    if (a.csv && !a.options.json) {
        std::string line;
        for (const char* c : kColumns) line += (line.empty() ? "" : ",") + std::string(c);
        reporter.Text(line);
        for (const Json& p : printers) {
            line.clear();
            for (const char* c : kColumns) line += (line.empty() ? "" : ",") + CsvField(Field(p, c));
            reporter.Text(line);
        }
    } else if (!a.diff.empty()) {
        for (const Json& c : changes)
            reporter.Text(c.value("target", "") + ": " + c.value("change", "") +
                          (c.value("before", "").empty() ? "" : " " + c.value("before", "")) +
                          (c.value("after", "").empty() ? "" : " -> " + c.value("after", "")));
        if (changes.empty()) reporter.Text("no changes");
    } else {
        reporter.Text(Format("%-28s %-12s %-12s %-3s %-14s %-12s %-17s %s", "TARGET", "LABELS", "MODEL", "ID", "SERIAL",
                             "MAIN", "MAC", "STATUS"));
        for (const Json& p : printers)
            reporter.Text(Format("%-28s %-12s %-12s %-3s %-14s %-12s %-17s %s", Field(p, "target").c_str(),
                                 Field(p, "labels").c_str(), Field(p, "model").c_str(), Field(p, "printer_id").c_str(),
                                 Field(p, "serial_number").c_str(), Field(p, "main_version").c_str(),
                                 Field(p, "mac_address").c_str(), Field(p, "status").c_str()));
    }
    return reporter.Finish(kExitOk);
}

}  // namespace

void AddInventoryCommand(CLI::App& app, CommandSet& set) {
    auto a = std::make_shared<InventoryArgs>();
    CLI::App* command = app.add_subcommand("inventory", "list who every printer of a hosts file is, and what changed");
    command->add_option("--hosts", a->hosts, "the printers: a hosts file, one target a line ('-' standard input)")
        ->required();
    CLI::Option* csv = command->add_flag("--csv", a->csv, "print comma-separated values, one printer a line");
    CLI::Option* json = command->add_flag("--json", a->options.json, "print the result as JSON (fields in qvlnk(1))");
    csv->excludes(json);
    command->add_option("--diff", a->diff, "an earlier 'qvlnk inventory --json' to compare with");
    command->add_option("--jobs", a->jobs, "printers asked at once")->check(WholeNumber(1, 256, "jobs"));
    AddQuietOption(command, a->options);
    AddTimeoutOption(command, a->options);
    set.Add(command, [a] { return RunInventory(*a); });
}

}  // namespace qvcli

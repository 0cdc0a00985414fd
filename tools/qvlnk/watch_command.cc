// qvlnk watch: one line per change of a printer's state (paper, cover,
// error, on/off line, unreachable/back) with the time and the printer, for
// every printer of a hosts file, until Ctrl-C. A change is printed as soon
// as the probe that sees it ends, so it shows within --interval plus one
// probe.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "command_set.h"
#include "duration_arg.h"
#include "exit_codes.h"
#include "fleet_poller.h"
#include "interrupt_watch.h"

namespace qvcli {

namespace {

struct WatchArgs {
    CommonOptions options;
    std::string hosts;
    int jobs = 32;
    std::string interval = "1s";
};

std::string LabelWords(const Labels& labels) {
    std::string out;
    for (const auto& [k, v] : labels) out += " " + k + "=" + v;
    return out;
}

int RunWatch(const WatchArgs& a) {
    Reporter reporter("watch", a.options);
    std::string error;
    std::chrono::milliseconds interval;
    if (!DurationWithin(a.interval, &interval, &error, std::chrono::milliseconds(100), std::chrono::hours(1)))
        return reporter.FailUsage("--interval: " + error);
    std::vector<FleetHost> hosts;
    if (!ReadFleetHosts(a.hosts, &hosts, &error)) return reporter.FailUsage("--hosts: " + error);
    int32_t timeout = a.options.timeoutMs < 0 ? 2000 : a.options.timeoutMs;
    FleetPoller poller(hosts, a.jobs, timeout);
    poller.SetNoInfo(true);

    InterruptWatch::SetAction([&poller] { poller.Stop(); });
    std::mutex output;
    auto print = [&](const FleetPrinter& p, const std::vector<StateChange>& changes) {
        // Timed under the lock, so the lines' times go up as they are printed.
        std::lock_guard<std::mutex> g(output);
        std::string time = IsoTime(WallSeconds());
        for (const StateChange& c : changes) {
            std::string line;
            if (a.options.json) {
                Json j = Json::object();
                j["time"] = time;
                j["target"] = p.host.target;
                Json labels = Json::object();
                for (const auto& [k, v] : p.host.labels) labels[k] = v;
                j["labels"] = labels;
                j["event"] = c.event;
                j["text"] = c.text;
                j["condition"] = ConditionWord(p.condition);
                if (c.event == "unreachable") j["reason"] = p.last.error;
                line = JsonLine(j);
            } else {
                line = time + " " + p.host.target + LabelWords(p.host.labels) + ": " + c.text;
                if (c.event == "unreachable" && !p.last.error.empty()) line += " (" + p.last.error + ")";
            }
            std::fputs((line + "\n").c_str(), stdout);
        }
        std::fflush(stdout);
    };
    poller.RunRounds(interval, print);
    // Waits for the action under way: it uses what is on this stack.
    InterruptWatch::SetAction(nullptr);
    return kExitOk;
}

}  // namespace

void AddWatchCommand(CLI::App& app, CommandSet& set) {
    auto a = std::make_shared<WatchArgs>();
    CLI::App* command = app.add_subcommand("watch", "print each change of the printers' state until Ctrl-C");
    command->add_option("--hosts", a->hosts, "the printers: a hosts file, one target a line ('-' standard input)")
        ->required();
    command->add_option("--jobs", a->jobs, "printers probed at once")->check(WholeNumber(1, 256, "jobs"));
    command->add_option("--interval", a->interval, "time between looks at every printer (default 1s)")
        ->check(DurationCheck(std::chrono::milliseconds(100), std::chrono::hours(1)));
    AddJsonOption(command, a->options);
    AddTimeoutOption(command, a->options);
    set.Add(command, [a] { return RunWatch(*a); });
}

}  // namespace qvcli

// qvlnk exporter: a Prometheus exporter for the printers of a hosts file,
// with a status page. The fleet is polled in the background every
// --interval (a scrape then only copies the last round: it answers at once
// whatever the printers do, and a fleet of 1,000 is probed once per
// interval however many servers scrape it); /probe probes one printer on
// request.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <thread>

#include "command_set.h"
#include "duration_arg.h"
#include "exit_codes.h"
#include "interrupt_watch.h"
#if QVLNK_HAVE_HTTPLIB
#include "exporter_server.h"
#endif

namespace qvcli {

namespace {

struct ExporterArgs {
    CommonOptions options;
    std::string listen;
    std::string hosts;
    int jobs = 32;
    std::string interval = "15s";
};

int RunExporter(const ExporterArgs& a) {
    CommonOptions o = a.options;
    o.json = false;
    Reporter reporter("exporter", o);
#if !QVLNK_HAVE_HTTPLIB
    return reporter.Fail(kExitFailed, "unsupported", QVLNK_ERR_UNSUPPORTED,
                         "not part of this build: it was built without the cpp-httplib library "
                         "(a Windows build has none); watch and inventory work without it");
#else
    ListenAddress listen;
    std::string error;
    if (!ParseListenAddress(a.listen, &listen, &error)) return reporter.FailUsage("--listen: " + error);
    std::chrono::milliseconds interval;
    if (!DurationWithin(a.interval, &interval, &error, std::chrono::milliseconds(100), std::chrono::hours(1)))
        return reporter.FailUsage("--interval: " + error);
    std::vector<FleetHost> hosts;
    if (!a.hosts.empty() && !ReadFleetHosts(a.hosts, &hosts, &error)) return reporter.FailUsage("--hosts: " + error);
    int32_t timeout = a.options.timeoutMs < 0 ? 2000 : a.options.timeoutMs;

    FleetPoller poller(hosts, a.jobs, timeout);
    ExporterServer server(poller, a.jobs);
    if (!server.Bind(listen, &error)) return reporter.Fail(kExitFailed, "listen", QVLNK_ERR_IO, error);

    InterruptWatch::SetAction([&] {
        poller.Stop();
        server.Stop();
    });
    std::thread polling([&] {
        if (!hosts.empty()) poller.RunRounds(interval);
    });
    std::printf("qvlnk exporter: listening on http://%s:%d/ (%zu printers, a round every %s, %d at once)\n",
                listen.host.c_str(), server.Port(), hosts.size(), a.interval.c_str(), a.jobs);
    std::fflush(stdout);
    server.Serve();
    // Waits for an action under way: it uses what is on this stack.
    InterruptWatch::SetAction(nullptr);
    poller.Stop();
    polling.join();
    return kExitOk;
#endif
}

}  // namespace

void AddExporterCommand(CLI::App& app, CommandSet& set) {
    auto a = std::make_shared<ExporterArgs>();
    CLI::App* command = app.add_subcommand("exporter", "serve the printers' state to Prometheus, with a status page");
    command->add_option("--listen", a->listen, "ADDRESS:PORT to serve on, e.g. 127.0.0.1:9464 (port 0: a free one)")
        ->required();
    command->add_option("--hosts", a->hosts, "the printers: a hosts file, one target a line with labels (site=...)");
    command->add_option("--jobs", a->jobs, "printers probed at once (also the most /probe requests at once)")
        ->check(WholeNumber(1, 256, "jobs"));
    command->add_option("--interval", a->interval, "time between rounds over the hosts file's printers (default 15s)")
        ->check(DurationCheck(std::chrono::milliseconds(100), std::chrono::hours(1)));
    AddTimeoutOption(command, a->options);
    set.Add(command, [a] { return RunExporter(*a); });
}

}  // namespace qvcli

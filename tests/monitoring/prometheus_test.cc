// qvlnk exporter scraped by a real Prometheus: the printers' series with
// the hosts file's labels, paper end seen within two scrapes of the
// printer telling it, /probe through multi-target relabelling; and what
// the exporter answers itself (/probe refusals, a silent printer, the
// status page's JSON).
#include <signal.h>
#include <sys/stat.h>

#include <cmath>

#include "monitoring/monitoring_fixture.h"

namespace {

using namespace qvmon_test;

// The test that needs this program is skipped where it is not executable; the others run without
// it.
constexpr const char* kPrometheus = "/usr/bin/prometheus";
// Counts only the simulated printers. The hosts file has one line more, for the address nobody
// serves.
constexpr int kPrinters = 4;

// Four live printers at hosts 10 to 13 and a fifth, dead target, written to one hosts file. Tests
// rely on the order: index 1 is store 11 in berlin, index 2 the first of hamburg, index 3 the one
// with newer firmware.
class ExporterFleet : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> lines;
        for (int i = 0; i < kPrinters; ++i) {
            qvsim::PrinterProfile p;
            p.serialNumber = "SER" + std::to_string(i);
            // One printer differs so that counting by version gives two groups.
            p.mainVersion = i == 3 ? "1.10 ESC" : "1.00 ESC";
            printers.push_back(std::make_unique<MonPrinter>(MonAddress(10 + i), p));
            // The index is appended to "1", so the stores are 10 and 11; the hamburg lines carry
            // no store label.
            lines.push_back(printers.back()->Target() + (i < 2 ? " site=berlin store=1" + std::to_string(i) : " site=hamburg"));
        }
        lines.push_back(NobodyTarget() + " site=hamburg");
        hosts = WriteHosts(dir, lines);
    }
    qvupdate::TempFolder dir;
    std::vector<std::unique_ptr<MonPrinter>> printers;
    std::string hosts;
};

// Prometheus on HostAddress(), its storage in dir, ended with the test.
class PrometheusRun {
public:
    // Writes the configuration and storage folder first, then starts the server as a child. The
    // constructor does not wait for it to listen, so callers must poll with Query.
    PrometheusRun(qvupdate::TempFolder& dir, const std::string& config) {
        m_port = FreePort(HostAddress());
        std::string file = dir.Write("prometheus.yml", config);
        ::mkdir(dir.Path("tsdb").c_str(), 0700);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Sends the child's output to nowhere, so it can't mix with the test's own.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // Kept in named strings because execl takes bare pointers that must stay valid up to
            // the call. If execl fails, _exit ends the child without running the test program's
            // exit handlers.
            std::string cfg = "--config.file=" + file, db = "--storage.tsdb.path=" + dir.Path("tsdb"),
                        web = "--web.listen-address=" + HostAddress() + ":" + std::to_string(m_port);
            ::execl(kPrometheus, kPrometheus, cfg.c_str(), db.c_str(), web.c_str(), "--log.level=error", (char*)nullptr);
            ::_exit(127);
        }
        m_pid = pid;
    }
    ~PrometheusRun() {
        // The guard matters after a failed fork: kill with -1 would signal every process the user
        // may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            // Waiting reaps the child and makes sure that it has stopped writing to its storage
            // folder before the test goes on.
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // The result vector of an instant query (empty on failure).
    json Query(const std::string& promql) const {
        // Percent-encodes all but letters and digits, so '{' becomes %7B and '=' becomes %3D. The
        // bytes are read as unsigned because isalnum is undefined for negative values, and the
        // buffer fits '%', two digits and the terminator.
        std::string q;
        for (unsigned char c : promql) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            q += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
        }
        HttpAnswer a = HttpGet(HostAddress(), m_port, "/api/v1/query?query=" + q);
        json j = json::parse(a.body, nullptr, false);
        // While the server is still starting the status is -1, which gives an empty array, so a
        // waiting loop simply asks again. The discarded check must precede value(), which throws
        // on anything but an object.
        if (a.status != 200 || j.is_discarded() || j.value("status", "") != "success") return json::array();
        return j["data"]["result"];
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The first job scrapes the exporter's /metrics, the second its /probe. The relabel rules run in
// order: the printer's address is copied to the URL parameter target, then to the instance label,
// and only then replaced by the exporter's address. Replacing it earlier would lose the printer.
std::string Config(int exporterPort, const std::string& probeTarget) {
    std::string exporter = HostAddress() + ":" + std::to_string(exporterPort);
    return "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
           "scrape_configs:\n"
           "  - job_name: qvlnk\n    static_configs:\n      - targets: ['" + exporter + "']\n"
           "  - job_name: qvlnk_probe\n    metrics_path: /probe\n    scrape_timeout: 1s\n"
           "    static_configs:\n      - targets: ['" + probeTarget + "']\n"
           "    relabel_configs:\n"
           "      - source_labels: [__address__]\n        target_label: __param_target\n"
           "      - source_labels: [__param_target]\n        target_label: instance\n"
           "      - target_label: __address__\n        replacement: '" + exporter + "'\n";
}

TEST_F(ExporterFleet, PrometheusScrapesTheFleetAndSeesPaperEndWithinTwoScrapes) {
    if (::access(kPrometheus, X_OK) != 0) GTEST_SKIP() << "no " << kPrometheus;
    // Polling runs faster than the one-second scrape, so the exporter's own delay stays small
    // against the two-scrape limit.
    ExporterRun exporter({"--hosts", hosts, "--interval", "300ms", "--timeout", "1000"});
    ASSERT_GT(exporter.Port(), 0);
    // The probe job's printer is not in the hosts file, as with a separate job.
    qvsim::PrinterProfile own;
    own.serialNumber = "PROBE1";
    // Host 20 lies outside the fleet's 10 to 13. It has to exist before Prometheus starts, whose
    // configuration names it.
    MonPrinter alone(MonAddress(20), own);
    PrometheusRun prometheus(dir, Config(exporter.Port(), alone.Target()));

    // The comparison filters the series, so the size counts ready printers. The dead target has no
    // ready series and can't add to it.
    ASSERT_TRUE(WaitUntil([&] { return prometheus.Query("qvlnk_printer_ready{job=\"qvlnk\"} == 1").size() == kPrinters; },
                          30000))
        << prometheus.Query("qvlnk_printer_up").dump();
    json berlin = prometheus.Query("qvlnk_printer_up{site=\"berlin\",store=\"11\"}");
    ASSERT_EQ(berlin.size(), 1u);
    EXPECT_EQ(berlin[0]["metric"].value("target", ""), printers[1]->Target());
    // An unreachable printer still has its up series, with value 0 and the labels of its hosts
    // line.
    json gone = prometheus.Query("qvlnk_printer_up{target=\"" + NobodyTarget() + "\"}");
    ASSERT_EQ(gone.size(), 1u);
    // A query value is a pair of timestamp and text, hence the comparison with a string.
    EXPECT_EQ(gone[0]["value"][1], "0");
    EXPECT_EQ(gone[0]["metric"].value("site", ""), "hamburg");
    EXPECT_EQ(prometheus.Query("count by (main_version) (qvlnk_printer_info{job=\"qvlnk\",model=\"QV-SIM\"})").size(), 2u);
    // Four printers and the dead target make five.
    EXPECT_EQ(prometheus.Query("qvlnk_exporter_printers == 5").size(), 1u);

    // Paper end: the scrapes after the change that still show 0 are at most two.
    const std::string series = "qvlnk_printer_paper_end{job=\"qvlnk\",target=\"" + printers[2]->Target() + "\"}";
    // The series must be seen at 0 first; otherwise the count of late zeros could pass without any
    // change having been observed.
    ASSERT_EQ(prometheus.Query(series + " == 0").size(), 1u);
    // Wall-clock seconds, to match Prometheus' sample times, taken before the change so that no
    // later zero escapes the count.
    double changed = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    printers[2]->SetStatus(PaperEnd());
    ASSERT_TRUE(WaitUntil([&] { return prometheus.Query(series + " == 1").size() == 1; }, 20000));
    // The raw samples of the last 30 seconds, longer than the 20 seconds the wait above may take,
    // so the moment of change is still inside.
    json range = prometheus.Query(series + "[30s]");
    ASSERT_EQ(range.size(), 1u);
    int zerosAfter = 0;
    for (const json& v : range[0]["values"])
        if (v[0].get<double>() > changed && v[1] == "0") ++zerosAfter;
    EXPECT_LE(zerosAfter, 2) << range.dump();
    // Only the printer out of paper drops out, which leaves three.
    EXPECT_EQ(prometheus.Query("qvlnk_printer_ready{job=\"qvlnk\"} == 1").size(), kPrinters - 1u);

    // The probe job: one printer through relabelling, named by its instance.
    json probed;
    // The lambda keeps the last answer in probed, so the checks below look at the very result that
    // ended the wait.
    ASSERT_TRUE(WaitUntil([&] { return (probed = prometheus.Query("qvlnk_printer_up{job=\"qvlnk_probe\"}")).size() == 1; },
                          10000))
        << prometheus.Query("up").dump();
    // Without the relabelling the instance would be the exporter's address.
    EXPECT_EQ(probed[0]["metric"].value("instance", ""), alone.Target());
    EXPECT_EQ(probed[0]["metric"].value("target", ""), alone.Target());
    EXPECT_EQ(probed[0]["value"][1], "1");
    EXPECT_EQ(prometheus.Query("qvlnk_printer_info{job=\"qvlnk_probe\",serial=\"PROBE1\"}").size(), 1u);
}

TEST_F(ExporterFleet, ProbeTakesOnlyNetworkTargetsAndTellsASilentPrinter) {
    // Started without a hosts file, so nothing is polled in the background and the counters at the
    // end come from the probes below alone.
    ExporterRun exporter({"--timeout", "1000"});
    ASSERT_GT(exporter.Port(), 0);
    struct Case {
        std::string query;
        int status;
        std::string says;
    };
    // Covers a missing target, two valid targets of other kinds, an empty address and an unknown
    // scheme. Each must be refused with a message that tells the caller what was wrong.
    const Case refused[] = {
        {"/probe", 400, "give the printer as ?target=tcp://ADDRESS"},
        {"/probe?target=serial:/dev/ttyS0", 400, "\"serial:/dev/ttyS0\" is not a network printer"},
        {"/probe?target=usb:0", 400, "not a network printer"},
        {"/probe?target=tcp://", 400, "is not a printer target"},
        {"/probe?target=gopher://x", 400, "unknown scheme"},
    };
    for (const Case& c : refused) {
        HttpAnswer a = exporter.Get(c.query);
        EXPECT_EQ(a.status, c.status) << c.query;
        EXPECT_NE(a.body.find(c.says), std::string::npos) << c.query << ": " << a.body;
    }
    HttpAnswer ok = exporter.Get("/probe?target=" + printers[0]->Target());
    ASSERT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find("qvlnk_printer_up{target=\"" + printers[0]->Target() + "\"} 1\n"), std::string::npos) << ok.body;
    EXPECT_NE(ok.body.find("qvlnk_printer_ready{target=\"" + printers[0]->Target() + "\"} 1\n"), std::string::npos);

    printers[1]->SetSilent(true);
    HttpAnswer silent = exporter.Get("/probe?target=" + printers[1]->Target());
    // A silent printer is a valid result, so the request succeeds and up carries the failure.
    ASSERT_EQ(silent.status, 200);
    EXPECT_NE(silent.body.find("qvlnk_printer_up{target=\"" + printers[1]->Target() + "\"} 0\n"), std::string::npos)
        << silent.body;
    // The brace restricts the search to samples; HELP and TYPE lines name the series without one.
    EXPECT_EQ(silent.body.find("qvlnk_printer_ready{"), std::string::npos);
    HttpAnswer own = exporter.Get("/metrics");
    EXPECT_NE(own.body.find("qvlnk_exporter_probe_errors_total{reason=\"timeout\"} 1\n"), std::string::npos) << own.body;
    // One good probe and one silent printer make two; the five refused requests are not counted.
    EXPECT_NE(own.body.find("qvlnk_exporter_printers_probed_total 2\n"), std::string::npos);
}

TEST_F(ExporterFleet, StatusJsonGroupsBySiteWithConditionsAndSince) {
    // Set before the exporter starts, so its first poll already finds the cover open.
    printers[1]->SetStatus(CoverOpen());
    ExporterRun exporter({"--hosts", hosts, "--interval", "300ms", "--timeout", "1000"});
    ASSERT_GT(exporter.Port(), 0);
    json j;
    // The page may be served before every printer was polled, so this waits until no condition is
    // "unknown" and each reachable printer has its model. The dead target never gets a model and
    // is exempt.
    ASSERT_TRUE(WaitUntil([&] {
        j = json::parse(exporter.Get("/status.json").body, nullptr, false);
        if (j.is_discarded()) return false;
        for (const json& p : j["printers"])
            if (p.value("condition", "") == "unknown" ||
                (p.value("model", "") == "" && p.value("condition", "") != "unreachable"))
                return false;
        return true;
    }, 20000)) << j.dump();
    ASSERT_EQ(j["printers"].size(), kPrinters + 1u);
    std::vector<std::string> sites, conditions;
    for (const json& p : j["printers"]) {
        sites.push_back(p.value("site", ""));
        conditions.push_back(p.value("condition", ""));
        EXPECT_GT(p.value("since", 0.0), 0.0);
    }
    // Both lists follow the hosts file, with the dead target last.
    EXPECT_EQ(sites, (std::vector<std::string>{"berlin", "berlin", "hamburg", "hamburg", "hamburg"}));
    EXPECT_EQ(conditions, (std::vector<std::string>{"ready", "cover_open", "ready", "ready", "unreachable"}));
    EXPECT_EQ(j["printers"][3].value("main_version", ""), "1.10 ESC");
    EXPECT_NE(j["printers"][4].value("reason", "").find(NobodyTarget()), std::string::npos);
    HttpAnswer page = exporter.Get("/");
    EXPECT_EQ(page.status, 200);
    // The page asks for a relative address, so it loads its data from wherever it was served.
    EXPECT_NE(page.body.find("fetch(\"status.json\""), std::string::npos);
}

// Errors in the options must end the program at once with exit code 2 instead of starting a
// server.
TEST(ExporterRefusals, BadListenIntervalAndHostsAreNamed) {
    qvupdate::TempFolder dir;
    // A line whose target is fine, so the reserved label name is the only thing to refuse.
    std::string reserved = WriteHosts(dir, {"tcp://" + MonAddress(10) + " model=x"});
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Apart from the first two rows the listen address is valid, so the message must come from the
    // later option. 70000 exceeds the highest port, 65535, and 2h the longest interval, 1h.
    const Case cases[] = {
        {{"exporter", "--listen", "localhost"}, "\"localhost\" is not ADDRESS:PORT"},
        {{"exporter", "--listen", "127.0.0.1:70000"}, "\"70000\" in \"127.0.0.1:70000\" is not a port"},
        {{"exporter", "--listen", "127.0.0.1:0", "--interval", "soon"}, "\"soon\" is no duration"},
        {{"exporter", "--listen", "127.0.0.1:0", "--interval", "2h"}, "2h is out of range (100ms to 1h)"},
        {{"exporter", "--listen", "127.0.0.1:0", "--hosts", reserved}, "the label name \"model\" is the exporter's own"},
        {{"exporter", "--listen", "127.0.0.1:0", "--hosts", dir.Path("none")}, "No such file or directory"},
    };
    for (const Case& c : cases) {
        CliResult r = qvcli_test::RunQvlnk(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.back() << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace

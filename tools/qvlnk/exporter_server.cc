#include "exporter_server.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <httplib.h>

#include "printer_session.h"
#include "status_page.h"

namespace qvcli {

namespace {

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
// /probe keeps the identity of this many targets; more and it starts over.
constexpr size_t kInfoCacheMax = 1024;
constexpr auto kInfoRefresh = std::chrono::hours(1);
// Threads answering HTTP: a scrape, the page and a few probes at once.
// Few: each keeps the memory of the largest answer it built.
constexpr size_t kHttpThreads = 4;

// Hands the body over without a copy (a fleet's answer is a megabyte or more).
void SetBody(httplib::Response& res, std::string body, const char* type) {
    auto text = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(text->size(), type, [text](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, length);
    });
}

bool DottedQuad(const std::string& s) {
    int parts = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t dot = s.find('.', i);
        std::string part = s.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool ParseListenAddress(const std::string& word, ListenAddress* out, std::string* error) {
    size_t colon = word.rfind(':');
    std::string host = colon == std::string::npos ? "" : word.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : word.substr(colon + 1);
    if (!DottedQuad(host)) {
        *error = "\"" + word + "\" is not ADDRESS:PORT with an IPv4 address (e.g. 127.0.0.1:9464)";
        return false;
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        *error = "\"" + port + "\" in \"" + word + "\" is not a port (0 to 65535; 0 takes a free one)";
        return false;
    }
    out->host = host;
    out->port = std::stoi(port);
    return true;
}

ExporterServer::ExporterServer(FleetPoller& poller, int probeJobs)
    : m_poller(poller), m_probeJobs(probeJobs < 1 ? 1 : probeJobs), m_server(std::make_unique<httplib::Server>()) {
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    m_server->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        SetBody(res, Metrics(), kMetricsType);
    });
    m_server->Get("/probe", [this](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        std::string body = ProbeMetrics(req.has_param("target") ? req.get_param_value("target") : "", &status);
        res.status = status;
        res.set_content(body, status == 200 ? kMetricsType : "text/plain; charset=utf-8");
    });
    m_server->Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
        Json j;
        m_poller.Visit([&](const std::vector<FleetPrinter>& printers) { j = StatusJson(printers, WallSeconds()); });
        res.set_header("Cache-Control", "no-store");
        SetBody(res, j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });
    m_server->Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy", "default-src 'none'; script-src 'unsafe-inline'; "
                                                  "style-src 'unsafe-inline'; connect-src 'self'");
        res.set_content(StatusPageHtml(), "text/html; charset=utf-8");
    });
}

ExporterServer::~ExporterServer() { Stop(); }

bool ExporterServer::Bind(const ListenAddress& a, std::string* error) {
    errno = 0;
    int port = a.port == 0 ? m_server->bind_to_any_port(a.host) : (m_server->bind_to_port(a.host, a.port) ? a.port : -1);
    if (port <= 0) {
        std::string reason = errno ? std::strerror(errno) : "the address cannot be bound";
        *error = "cannot listen on " + a.host + ":" + std::to_string(a.port) + ": " + reason;
        return false;
    }
    m_port = port;
    return true;
}

void ExporterServer::Serve() { m_server->listen_after_bind(); }

void ExporterServer::Stop() {
    if (m_server) m_server->stop();
}

std::string ExporterServer::Metrics() {
    auto start = std::chrono::steady_clock::now();
    std::string text;
    m_poller.Visit([&](const std::vector<FleetPrinter>& printers) {
        std::vector<PrinterSample> samples;
        samples.reserve(printers.size());
        for (const FleetPrinter& p : printers) {
            PrinterSample s;
            s.labels.reserve(1 + p.host.labels.size());
            s.labels.emplace_back("target", p.host.target);
            s.labels.insert(s.labels.end(), p.host.labels.begin(), p.host.labels.end());
            if (p.probed) s.probe = &p.last;
            if (p.haveInfo) s.info = &p.info;
            samples.push_back(std::move(s));
        }
        text = PrinterMetricsText(samples);
    });
    ExporterStats stats = m_poller.Stats();
    stats.scrapeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    text += ExporterMetricsText(stats);
    return text;
}

std::string ExporterServer::ProbeMetrics(const std::string& target, int* status) {
    if (target.empty()) {
        *status = 400;
        return "/probe: give the printer as ?target=tcp://ADDRESS[:PORT]\n";
    }
    int32_t kind = QVLNK_KIND_NONE;
    if (target.size() >= QVLNK_TARGET_MAX || qvlnk_check_target(target.c_str(), &kind) != QVLNK_OK) {
        *status = 400;
        return "/probe: \"" + target.substr(0, 300) + "\" is not a printer target: " + ThreadLastError(QVLNK_ERR_INVALID_ARGUMENT) + "\n";
    }
    // Only network printers: a request from the network must not open the
    // exporter host's own serial, USB or parallel ports.
    if (kind != QVLNK_KIND_NET) {
        *status = 400;
        return "/probe: \"" + target + "\" is not a network printer (tcp://ADDRESS[:PORT])\n";
    }
    if (++m_probing > m_probeJobs) {
        --m_probing;
        *status = 503;
        return "/probe: " + std::to_string(m_probeJobs) + " probes are running already; try again\n";
    }
    bool withInfo;
    {
        std::lock_guard<std::mutex> g(m_cacheLock);
        auto it = m_infoCache.find(target);
        withInfo = it == m_infoCache.end() || std::chrono::steady_clock::now() - it->second.at > kInfoRefresh;
    }
    ProbeResult r = m_poller.Probe().Run(target, withInfo);
    --m_probing;
    m_poller.Count(r);
    qvlnk_printer_info info{};
    bool haveInfo = false;
    {
        std::lock_guard<std::mutex> g(m_cacheLock);
        if (r.haveInfo) {
            if (m_infoCache.size() >= kInfoCacheMax) m_infoCache.clear();
            m_infoCache[target] = CachedInfo{r.info, std::chrono::steady_clock::now()};
        }
        auto it = m_infoCache.find(target);
        if (it != m_infoCache.end()) {
            info = it->second.info;
            haveInfo = true;
        }
    }
    PrinterSample s;
    s.labels.emplace_back("target", target);
    s.probe = &r;
    s.info = haveInfo ? &info : nullptr;
    *status = 200;
    return PrinterMetricsText({s});
}

}  // namespace qvcli

// The status page in a real browser: headless Chromium, driven through its
// DevTools protocol on a pipe (JSON messages ending in a zero byte on file
// descriptors 3 and 4), shows a row per printer grouped by site, shows the
// hosts file's and the printers' texts as text, never as markup, and
// turns a printer's row to "out of paper" within two refreshes of the
// exporter knowing it, without reloading the page.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include "monitoring/monitoring_fixture.h"

namespace {

using namespace qvmon_test;

constexpr const char* kChromium = "/usr/bin/chromium";

// Holds one Chromium process and the two pipe ends that talk to it. Call carries every exchange,
// and Open and Evaluate are built on it. Requests go one at a time, since m_id names only the
// latest one and a single buffer takes all incoming bytes.
class Browser {
public:
    explicit Browser(const std::string& profileDir) {
        int toChrome[2], fromChrome[2];
        if (::pipe(toChrome) != 0 || ::pipe(fromChrome) != 0) return;
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // Both ends are duplicated before 3 and 4 are overwritten, because pipe() may itself
            // have handed out those numbers. If fromChrome[1] were 3, a direct dup2 onto 3 would
            // destroy it before it could be moved to 4.
            int in = ::dup(toChrome[0]), out = ::dup(fromChrome[1]);
            ::dup2(in, 3);
            ::dup2(out, 4);
            std::string data = "--user-data-dir=" + profileDir;
            ::execl(kChromium, kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--no-first-run", "--no-default-browser-check", "--remote-debugging-pipe", data.c_str(),
                    "about:blank", (char*)nullptr);
            ::_exit(127);
        }
        ::close(toChrome[0]);
        ::close(fromChrome[1]);
        // The members are set only here, so a failed pipe() leaves them at -1. The child's ends
        // are closed above so that, once the browser's side is gone, a read returns 0 instead of
        // blocking on a writer held by this process.
        m_pid = pid;
        m_out = toChrome[1];
        m_in = fromChrome[0];
    }
    ~Browser() {
        if (m_out >= 0) ::close(m_out);
        if (m_in >= 0) ::close(m_in);
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // reach. The waitpid after the kill reaps the child, so no zombie remains.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // Sends a command and waits (at most ms) for its answer's "result";
    // null on an error or no answer.
    json Call(const std::string& method, const json& params, const std::string& session = "", int ms = 15000) {
        // Ids start at 1, so the default of 0 used below for a message without an id, such as an
        // event, can't match a request.
        json msg = {{"id", ++m_id}, {"method", method}, {"params", params}};
        if (!session.empty()) msg["sessionId"] = session;
        std::string text = msg.dump();
        text.push_back('\0');
        if (::write(m_out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
        // The deadline is fixed once. A stream of unrelated events therefore can't stretch the
        // wait, as each poll gets only the time still left.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t zero;
            // Buffered messages are used up before polling, since one read can bring several
            // messages or only part of one. An unfinished tail stays in m_buffer for the next
            // read, or for the next Call.
            while ((zero = m_buffer.find('\0')) != std::string::npos) {
                json j = json::parse(m_buffer.substr(0, zero), nullptr, false);
                m_buffer.erase(0, zero + 1);
                // Events and late answers to earlier calls are dropped here. An answer that
                // carries an error has no "result" and so comes back as null.
                if (!j.is_discarded() && j.value("id", 0) == m_id) return j.contains("result") ? j["result"] : json(nullptr);
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return nullptr;
            struct pollfd p {m_in, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return nullptr;
            char buf[65536];
            ssize_t n = ::read(m_in, buf, sizeof buf);
            if (n <= 0) return nullptr;
            m_buffer.append(buf, static_cast<size_t>(n));
        }
    }
    // Opens url in a new tab; the tab's session, "" on failure.
    std::string Open(const std::string& url) {
        json t = Call("Target.createTarget", {{"url", url}});
        if (t.is_null()) return "";
        // With flatten set, commands for the tab travel on this same pipe and are told apart by
        // the sessionId that Call adds at the top level.
        json s = Call("Target.attachToTarget", {{"targetId", t.value("targetId", "")}, {"flatten", true}});
        return s.is_null() ? "" : s.value("sessionId", "");
    }
    // The value of a script's expression in the tab (null on failure).
    json Evaluate(const std::string& session, const std::string& expression) {
        json r = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
        if (r.is_null() || !r.contains("result")) return nullptr;
        json v = r["result"].value("value", json(nullptr));
        // A string result is parsed once more as JSON, so an expression that yields text must wrap
        // it in JSON.stringify. A bare string such as Printers would come back as a discarded
        // value.
        return v.is_string() ? json::parse(v.get<std::string>(), nullptr, false) : v;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1, m_in = -1;
    int m_id = 0;
    std::string m_buffer;
};

// What the page shows: its refresh count, its site headings, its rows.
constexpr const char* kLook = R"JS(JSON.stringify({
  refreshes: Number(document.body.dataset.refreshes),
  sites: Array.from(document.querySelectorAll("#sites h2")).map(h => h.textContent),
  markup: document.querySelectorAll("#sites i, #sites img, #sites b").length,
  rows: Array.from(document.querySelectorAll("tr[data-target]")).map(r => ({
    target: r.dataset.target, cls: r.className,
    text: r.querySelector("td.condition .word").textContent,
    model: r.cells[4].textContent, firmware: r.cells[3].textContent, since: r.cells[2].textContent}))
}))JS";

// Needs a look that has "rows". Null means no such row, and calling value() on that null throws,
// which fails the test.
json RowOf(const json& look, const std::string& target) {
    for (const json& r : look["rows"])
        if (r.value("target", "") == target) return r;
    return nullptr;
}

TEST(StatusPage, ChromiumShowsTheRowsAndAPrinterOutOfPaperWithinTwoRefreshes) {
    // Without an executable browser the test is skipped, not failed.
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "no " << kChromium;
    qvupdate::TempFolder dir;
    std::vector<std::unique_ptr<MonPrinter>> printers;
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
        qvsim::PrinterProfile p;
        // Printer 1 carries markup in its name and printer 2 in its site label, so both the
        // printer's own text and the hosts file's text are tried. Printers 0 and 1 share the site
        // berlin.
        p.printerName = i == 1 ? "<img src=x onerror=document.title='owned'>" : "QV-SIM";
        printers.push_back(std::make_unique<MonPrinter>(MonAddress(30 + i), p));
        lines.push_back(printers.back()->Target() + (i == 2 ? " site=<i>north</i>" : " site=berlin store=4"));
    }
    // A fourth line names a target expected to be unreachable, which gives four rows from three
    // simulated printers.
    lines.push_back(NobodyTarget() + " site=berlin");
    std::string hosts = WriteHosts(dir, lines);
    ExporterRun exporter({"--hosts", hosts, "--interval", "200ms", "--timeout", "300"});
    ASSERT_GT(exporter.Port(), 0);
    ::mkdir(dir.Path("chromium").c_str(), 0700);
    // Declared after dir and exporter, so it is destroyed first: the browser is killed before the
    // folder holding its profile and the server it polls go away.
    Browser browser(dir.Path("chromium"));
    std::string tab = browser.Open("http://" + HostAddress() + ":" + std::to_string(exporter.Port()) + "/?refresh=1");
    ASSERT_NE(tab, "") << "chromium did not open the page";

    json look;
    // Each try overwrites look, so after success it holds the look that met the condition, and
    // after a timeout the last one for the failure message. A null from Evaluate counts as not
    // yet.
    auto rowsAre = [&](const std::function<bool(const json&)>& done) {
        return WaitUntil([&] {
            look = browser.Evaluate(tab, kLook);
            return look.is_object() && done(look);
        }, 20000);
    };
    // Waits past the page's early states: all four rows present, none still unknown, and each
    // ready row already showing its firmware, which the checks below read.
    ASSERT_TRUE(rowsAre([](const json& l) {
        if (l["rows"].size() != 4) return false;
        for (const json& r : l["rows"])
            if (r.value("cls", "") == "unknown" || (r.value("cls", "") == "ready" && r.value("firmware", "") == ""))
                return false;
        return true;
    })) << look.dump();
    // Three of the four lines name berlin, yet it must appear as one heading.
    EXPECT_EQ(look["sites"], json({"<i>north</i>", "berlin"}));
    // Counts real i, img and b elements under the sites. The default of -1 makes a missing field
    // fail too.
    EXPECT_EQ(look.value("markup", -1), 0);
    // The image's onerror handler would have changed the title had the name been parsed as markup.
    EXPECT_EQ(browser.Evaluate(tab, "JSON.stringify(document.title)"), "Printers");
    json odd = RowOf(look, printers[1]->Target());
    EXPECT_EQ(odd.value("model", ""), "<img src=x onerror=document.title='owned'>");
    EXPECT_EQ(odd.value("cls", ""), "ready");
    EXPECT_EQ(odd.value("text", ""), "ready");
    EXPECT_EQ(odd.value("firmware", ""), "1.00 ESC");
    EXPECT_EQ(RowOf(look, NobodyTarget()).value("cls", ""), "unreachable");
    EXPECT_NE(RowOf(look, NobodyTarget()).value("since", ""), "");

    printers[0]->SetStatus(PaperEnd());
    // Counted from the moment the exporter knows it: the page's part.
    ASSERT_TRUE(WaitUntil([&] {
        // This is a plain substring match, so it depends on the order of the fields in the JSON
        // and on there being no spaces between them.
        return exporter.Get("/status.json").body.find("\"target\":\"" + printers[0]->Target() + "\",\"site\":\"berlin\",\"labels\":{\"site\":\"berlin\",\"store\":\"4\"},\"condition\":\"paper_out\"") != std::string::npos;
    }, 10000));
    // The starting count is taken only after the exporter reports paper_out, so its own polling
    // delay isn't charged to the page. With 12 refreshes here, the row must have turned by 14.
    json before = browser.Evaluate(tab, kLook);
    ASSERT_TRUE(before.is_object());
    ASSERT_TRUE(rowsAre([&](const json& l) { return RowOf(l, printers[0]->Target()).value("cls", "") == "paper_out"; }))
        << look.dump();
    EXPECT_LE(look.value("refreshes", 0) - before.value("refreshes", 0), 2);
    EXPECT_EQ(RowOf(look, printers[0]->Target()).value("text", ""), "out of paper");
    // A printer whose status was not touched must keep its class.
    EXPECT_EQ(RowOf(look, printers[2]->Target()).value("cls", ""), "ready");
}

}  // namespace

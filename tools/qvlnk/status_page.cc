#include "status_page.h"

#include <algorithm>

namespace qvcli {

namespace {

const char kPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Printers</title>
<style>
:root { --ready:#1b7f3b; --low:#b7791f; --out:#c53030; --cover:#dd6b20; --error:#9b2c2c;
        --off:#c05621; --inuse:#4a6fa5; --gone:#4a5568; --unknown:#a0aec0; }
* { box-sizing: border-box; }
body { font-family: system-ui, sans-serif; margin: 0; padding: 0.8rem; background: #f7fafc; color: #1a202c; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.3rem 1rem; }
h1 { font-size: 1.3rem; margin: 0 0 0.4rem 0; }
#summary, #updated { color: #4a5568; font-size: 0.9rem; }
h2 { font-size: 1.05rem; margin: 1.1rem 0 0.4rem 0; }
table { width: 100%; border-collapse: collapse; background: #fff; table-layout: fixed; }
th:nth-child(1) { width: 26%; } th:nth-child(2) { width: 32%; } th:nth-child(3) { width: 16%; }
td { overflow-wrap: anywhere; }
th, td { text-align: left; padding: 0.45rem 0.5rem; border-bottom: 1px solid #e2e8f0; vertical-align: top; }
th { font-size: 0.8rem; color: #4a5568; font-weight: 600; }
td.condition { font-weight: 600; white-space: nowrap; }
td.condition .dot { display: inline-block; width: 0.75em; height: 0.75em; border-radius: 50%;
                    margin-right: 0.45em; background: currentColor; }
tr.ready td.condition { color: var(--ready); }
tr.paper_low td.condition { color: var(--low); }
tr.paper_out td.condition { color: var(--out); }
tr.cover_open td.condition { color: var(--cover); }
tr.error td.condition { color: var(--error); }
tr.off_line td.condition { color: var(--off); }
tr.in_use td.condition { color: var(--inuse); }
tr.unreachable td.condition { color: var(--gone); }
tr.unknown td.condition { color: var(--unknown); }
tr.paper_out, tr.error, tr.unreachable { background: #fff5f5; }
.reason { display: block; font-weight: normal; color: #718096; font-size: 0.8rem; white-space: normal; }
#stale { display: none; color: var(--out); font-weight: 600; }
@media (max-width: 40rem) {
  thead { display: none; }
  table, tbody, tr, td { display: block; width: 100%; }
  tr { border-bottom: 1px solid #cbd5e0; padding: 0.3rem 0; }
  td { border: none; padding: 0.15rem 0.5rem; }
  td[data-label]::before { content: attr(data-label) ": "; color: #718096; font-size: 0.8rem; }
}
</style>
</head>
<body data-refreshes="0">
<header><h1>Printers</h1><span id="summary"></span><span id="updated"></span><span id="stale">not updated</span></header>
<main id="sites"><p>Loading&hellip;</p></main>
<script>
"use strict";
(function () {
  var params = new URLSearchParams(location.search);
  var every = Math.min(60, Math.max(1, Number(params.get("refresh")) || 5));
  var columns = ["Printer", "Condition", "Since", "Firmware", "Model"];

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function since(t, now) {
    if (!t) return "";
    var d = new Date(t * 1000), s = Math.max(0, Math.round(now - t));
    var ago = s < 90 ? s + " s" : s < 5400 ? Math.round(s / 60) + " min" : Math.round(s / 3600) + " h";
    return d.toLocaleTimeString([], {hour: "2-digit", minute: "2-digit"}) + " (" + ago + ")";
  }
  function render(data) {
    var groups = {}, order = [], counts = {};
    data.printers.forEach(function (p) {
      var site = p.site || "";
      if (!(site in groups)) { groups[site] = []; order.push(site); }
      groups[site].push(p);
      counts[p.condition] = (counts[p.condition] || 0) + 1;
    });
    var main = document.getElementById("sites"), box = document.createDocumentFragment();
    order.forEach(function (site) {
      box.appendChild(el("h2", site || "No site"));
      var table = el("table"), head = el("thead"), hr = el("tr"), body = el("tbody");
      columns.forEach(function (c) { hr.appendChild(el("th", c)); });
      head.appendChild(hr); table.appendChild(head);
      groups[site].forEach(function (p) {
        var tr = el("tr", undefined, p.condition);
        tr.setAttribute("data-target", p.target);
        var name = el("td", p.target); name.setAttribute("data-label", columns[0]);
        if (p.labels && p.labels.store) name.appendChild(el("span", "store " + p.labels.store, "reason"));
        var cond = el("td", undefined, "condition"); cond.setAttribute("data-label", columns[1]);
        cond.appendChild(el("span", "", "dot"));
        cond.appendChild(el("span", p.text, "word"));
        if (p.reason) cond.appendChild(el("span", p.reason, "reason"));
        var cells = [name, cond, el("td", since(p.since, data.generated)), el("td", p.main_version), el("td", p.model)];
        for (var i = 2; i < cells.length; ++i) cells[i].setAttribute("data-label", columns[i]);
        cells.forEach(function (c) { tr.appendChild(c); });
        body.appendChild(tr);
      });
      table.appendChild(body);
      box.appendChild(table);
    });
    main.replaceChildren(box);
    var words = Object.keys(counts).sort().map(function (k) { return counts[k] + " " + k.replace("_", " "); });
    document.getElementById("summary").textContent = data.printers.length + " printers: " + words.join(", ");
    document.getElementById("updated").textContent = "updated " + new Date(data.generated * 1000).toLocaleTimeString();
  }
  function refresh() {
    fetch("status.json", {cache: "no-store"}).then(function (r) {
      if (!r.ok) throw new Error(r.status);
      return r.json();
    }).then(function (data) {
      render(data);
      document.getElementById("stale").style.display = "none";
    }).catch(function () {
      document.getElementById("stale").style.display = "inline";
    }).then(function () {
      document.body.setAttribute("data-refreshes", String(Number(document.body.getAttribute("data-refreshes")) + 1));
      setTimeout(refresh, every * 1000);
    });
  }
  refresh();
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

const std::string& StatusPageHtml() {
    static const std::string page = kPage;
    return page;
}

Json StatusJson(const std::vector<FleetPrinter>& printers, double now) {
    std::vector<const FleetPrinter*> order;
    for (const FleetPrinter& p : printers) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [](const FleetPrinter* a, const FleetPrinter* b) {
        return LabelValue(a->host, "site") < LabelValue(b->host, "site");
    });
    Json list = Json::array();
    for (const FleetPrinter* p : order) {
        Json j = Json::object();
        j["target"] = p->host.target;
        j["site"] = LabelValue(p->host, "site");
        Json labels = Json::object();
        for (const auto& [k, v] : p->host.labels) labels[k] = v;
        j["labels"] = labels;
        j["condition"] = ConditionWord(p->condition);
        j["text"] = ConditionText(p->condition);
        j["since"] = p->conditionSince;
        j["model"] = p->haveInfo ? p->info.printer_name : "";
        j["main_version"] = p->haveInfo ? p->info.main_version : "";
        j["reason"] = p->probed && p->last.result != QVLNK_OK ? p->last.error : "";
        list.push_back(j);
    }
    Json out = Json::object();
    out["generated"] = now;
    out["printers"] = list;
    return out;
}

}  // namespace qvcli

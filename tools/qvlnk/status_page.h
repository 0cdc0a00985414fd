// StatusPage: the exporter's page for people: one row per printer grouped
// by site, its condition in words and colour with since when, and the
// firmware version. The page is fixed HTML, CSS and script served as one
// file (no outside assets); the script fetches status.json every few
// seconds and rewrites the rows with textContent only, so nothing a printer
// or the hosts file says can become markup.
#pragma once
#include <string>
#include <vector>

#include "fleet_poller.h"
#include "reporter.h"

namespace qvcli {

// The page itself (text/html).
const std::string& StatusPageHtml();

// status.json: {"generated": seconds, "printers": [{"target", "site",
// "labels": {...}, "condition", "text", "since", "model",
// "main_version", "reason"}...]}; the printers by site, then as listed.
Json StatusJson(const std::vector<FleetPrinter>& printers, double now);

}  // namespace qvcli

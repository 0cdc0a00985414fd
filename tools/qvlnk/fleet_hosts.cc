/*
 * Turns a hosts file into target-and-label records for the fleet watchers, and rejects the whole
 * list when a label name is reserved, since that label would collide with one of the exporter's
 * own.
 */
#include "fleet_hosts.h"

#include "hosts_list.h"

namespace qvcli {

bool ReadFleetHosts(const std::string& path, std::vector<FleetHost>* hosts, std::string* error) {
    HostsList list;
    if (!list.Read(path)) {
        *error = list.Error();
        return false;
    }
    // Filled apart from *hosts, which so keeps its old content when a label is refused.
    std::vector<FleetHost> out;
    for (const HostEntry& e : list.Entries()) out.push_back(FleetHost{e.target, e.labels});
    for (const FleetHost& h : out)
        for (const auto& [k, v] : h.labels)
            if (ReservedLabelName(k)) {
                *error = path + ": " + h.target + ": the label name \"" + k +
                         "\" is the exporter's own (target, reason, model, printer_id, main_version, serial, mac, __*)";
                return false;
            }
    *hosts = std::move(out);
    return true;
}

std::string LabelValue(const FleetHost& host, const std::string& key) {
    for (const auto& [k, v] : host.labels)
        if (k == key) return v;
    return std::string();
}

}  // namespace qvcli

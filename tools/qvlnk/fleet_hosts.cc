#include "fleet_hosts.h"

#include "hosts_list.h"

namespace qvcli {

namespace {

// The hosts list gives labels once it keeps them per line; until then
// every target comes without labels.
// TODO: drop the fallback once HostsList::Entries() is everywhere.
template <typename List>
std::vector<FleetHost> HostsOf(const List& list) {
    std::vector<FleetHost> out;
    if constexpr (requires { list.Entries(); }) {
        for (const auto& e : list.Entries()) {
            FleetHost h;
            h.target = e.target;
            for (const auto& [k, v] : e.labels) h.labels.emplace_back(k, v);
            out.push_back(std::move(h));
        }
    } else {
        for (const std::string& t : list.Targets()) out.push_back(FleetHost{t, {}});
    }
    return out;
}

}  // namespace

bool ReadFleetHosts(const std::string& path, std::vector<FleetHost>* hosts, std::string* error) {
    HostsList list;
    if (!list.Read(path)) {
        *error = list.Error();
        return false;
    }
    std::vector<FleetHost> out = HostsOf(list);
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

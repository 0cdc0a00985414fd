// FleetHosts: the printers a fleet watcher (exporter, watch, inventory)
// looks at: the hosts file's targets with their labels (`site=berlin`),
// read through HostsList. Label names that the exporter's series set
// themselves (target, model, ...) are refused, naming the word.
#pragma once
#include <string>
#include <vector>

#include "metrics_text.h"

namespace qvcli {

struct FleetHost {
    std::string target;
    Labels labels;       // the hosts file's key=value words, in the line's order
};

// False with *error naming the file, the line and the bad word.
bool ReadFleetHosts(const std::string& path, std::vector<FleetHost>* hosts, std::string* error);

// The value of label `key`, "" when the host has none.
std::string LabelValue(const FleetHost& host, const std::string& key);

}  // namespace qvcli

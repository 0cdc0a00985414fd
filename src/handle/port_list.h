// TPortList: the machine's printer ports for qvlnk_list_ports, each with
// the target text that opens it on a handle.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qvlnk.h"

class TPortList {
public:
    // Serial, the maker's USB driver, the USB printer class, parallel and
    // the middleware ports, in that order.
    void Collect();
    const std::vector<qvlnk_port>& Ports() const { return m_ports; }

private:
    // The ports of the middleware kinds that are installed.
    void AddMiddleware();
    // The local ports of one middleware kind not in *seen yet (added to it).
    void AddMiddlewarePorts(int32_t kind, const char* scheme, const char* what, std::vector<std::string>* seen);
    void Add(int32_t kind, const std::string& target, const std::string& name, const std::string& path,
             const std::string& description, int32_t vendor = -1, int32_t product = -1);

    std::vector<qvlnk_port> m_ports;
};

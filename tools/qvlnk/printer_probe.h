// PrinterProbe: one look at one printer for the fleet watchers (exporter,
// watch, inventory): open, the four real-time status answers, optionally
// the identity, close. The handle's open asks the network interface over
// UDP whether it is ready and whether another host holds its print port
// before it connects, so a printer in use by the shop's POS application is
// told as in use and its connection is never taken.
#pragma once
#include <cstdint>
#include <string>

#include "qvlnk.h"

namespace qvcli {

struct ProbeResult {
    bool reachable = false;      // the printer or its interface answered
    bool inUse = false;          // another host holds the print port: no status read
    bool haveStatus = false;
    qvlnk_printer_status status{};
    bool haveInfo = false;
    qvlnk_printer_info info{};
    double seconds = 0;          // how long the probe took
    qvlnk_result result = QVLNK_OK;  // the first failure, QVLNK_OK when none
    std::string error;           // its reason in words
};

// The word of a failed probe for the exporter's errors-by-reason series: a
// small fixed set ("timeout", "refused", "in_use", ...).
const char* ProbeErrorWord(qvlnk_result result);

class PrinterProbe {
public:
    // timeoutMs: the longest wait for each of the printer's answers, also at
    // the open (-1: the library's own).
    explicit PrinterProbe(int32_t timeoutMs) : m_timeoutMs(timeoutMs) {}
    ProbeResult Run(const std::string& target, bool withInfo) const;

private:
    int32_t m_timeoutMs;
};

}  // namespace qvcli

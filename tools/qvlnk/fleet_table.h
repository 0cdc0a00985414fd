// FleetTable: the live table of a fleet update on a terminal (stderr): one
// row per printer with its step and progress, and a count line; redrawn in
// place. When the printers outnumber the terminal's rows, the running and
// failed ones are shown first.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvcli {

struct FleetRow {
    std::string target;
    enum class State { kWaiting, kRunning, kDone, kFailed } state = State::kWaiting;
    std::string step;          // "opening", "writing 1/2 boot.mot", "updated", "failed: ..."
    uint64_t done = 0;         // bytes of the current file
    uint64_t total = 0;
    double seconds = 0;        // of a finished run
};

class FleetTable {
public:
    explicit FleetTable(std::FILE* out = stderr) : m_out(out) {}
    // Draws the rows over the previous drawing.
    void Draw(const std::vector<FleetRow>& rows);

private:
    std::FILE* m_out;
    int m_lines = 0;
};

}  // namespace qvcli

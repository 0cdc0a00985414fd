/*
 * Redraws a status table in place on a terminal. Each Draw picks the rows that fit, builds their
 * lines and a totals line, then moves the cursor up over the previous drawing and overwrites it.
 * m_lines carries the height between calls, so other output to m_out in between would shift the
 * table.
 */
#include "fleet_table.h"

#include <algorithm>

#include "terminal.h"
#include "text_format.h"

namespace qvcli {

namespace {

constexpr int kBarWidth = 12;

int Rank(FleetRow::State s) {
    switch (s) {
    case FleetRow::State::kRunning: return 0;
    case FleetRow::State::kFailed: return 1;
    case FleetRow::State::kDone: return 2;
    default: return 3;
    }
}

}  // namespace

void FleetTable::Draw(const std::vector<FleetRow>& rows) {
    int columns = TerminalColumns(m_out);
    // Three rows are kept free: the line for hidden printers, the totals and the cursor's own
    // line. A terminal of 24 rows leaves 21.
    int room = TerminalRows(m_out) - 3;
    size_t targetWidth = 6;
    for (const FleetRow& r : rows) targetWidth = std::max(targetWidth, r.target.size());
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) order[i] = i;
    // Only an overfull table is reordered; the stable sort keeps the given order within a state,
    // and waiting rows are cut first.
    if (static_cast<int>(rows.size()) > room) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return Rank(rows[a].state) < Rank(rows[b].state); });
        order.resize(static_cast<size_t>(std::max(room, 1)));
    }
    int waiting = 0, running = 0, done = 0, failed = 0;
    for (const FleetRow& r : rows) {
        if (r.state == FleetRow::State::kWaiting) ++waiting;
        else if (r.state == FleetRow::State::kRunning) ++running;
        else if (r.state == FleetRow::State::kDone) ++done;
        else ++failed;
    }
    std::vector<std::string> lines;
    for (size_t i : order) {
        const FleetRow& r = rows[i];
        std::string line = Format("%-*s  ", static_cast<int>(targetWidth), r.target.c_str());
        if (r.state == FleetRow::State::kRunning && r.total > 0) {
            // Capped so that a count beyond the total stays at 100%.
            uint64_t d = std::min(r.done, r.total);
            line += Format("%-28s %s %3d%%", r.step.c_str(), Bar(d, r.total, kBarWidth).c_str(),
                           static_cast<int>(d * 100 / r.total));
        } else if (r.state == FleetRow::State::kDone) {
            line += r.step + "  (" + FormatDuration(r.seconds) + ")";
        } else {
            line += r.step;
        }
        // A line that wrapped would take two terminal rows, and the next move up would fall short.
        if (static_cast<int>(line.size()) >= columns) line.resize(static_cast<size_t>(columns - 1));
        lines.push_back(line);
    }
    if (order.size() < rows.size())
        lines.push_back(Format("... and %d more", static_cast<int>(rows.size() - order.size())));
    lines.push_back(Format("%d running, %d waiting, %d done, %d failed", running, waiting, done, failed));

    std::string out;
    if (m_lines > 0) out += Format("\033[%dA", m_lines);
    for (const std::string& l : lines) out += "\r\033[K" + l + "\n";
    // Lines of a taller previous drawing are cleared.
    for (int i = static_cast<int>(lines.size()); i < m_lines; ++i) out += "\r\033[K\n";
    // After 10 lines, a drawing of 7 clears 3 and still records 10, because the cursor ends below
    // the cleared ones.
    int drawn = std::max(static_cast<int>(lines.size()), m_lines);
    std::fputs(out.c_str(), m_out);
    std::fflush(m_out);
    m_lines = drawn;
}

}  // namespace qvcli

/*
 * Turns progress reports into a redrawn terminal line, plain lines for a pipe, or nothing. Reports
 * come in through OnProgress or OnBytes and end in Step for a named phase or Draw for a measured
 * transfer. Those two share the remembered step and label: each new text is shown at once, and
 * repeats are dropped or thinned out. m_shown records that an unfinished terminal line is on
 * screen, which Line and Clear must wipe before other output follows.
 */
#include "progress_display.h"

#include "terminal.h"
#include "text_format.h"

namespace qvcli {

namespace {

constexpr int kBarWidth = 20;
// A terminal line is redrawn at most this often unless its percent moves.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// Phases without a text of their own give "", which Step ignores.
std::string PhaseText(int32_t phase) {
    switch (phase) {
    case QVLNK_PHASE_IDENTIFY: return "identifying the printer";
    case QVLNK_PHASE_MODE_OUT: return "leaving memory-writing mode";
    case QVLNK_PHASE_RESTART: return "waiting for the printer to restart";
    case QVLNK_PHASE_DONE: return "checking the printer's versions";
    default: return "";
    }
}

}  // namespace

ProgressDisplay::Mode ProgressDisplay::ModeFor(bool quiet) {
    if (quiet) return Mode::kQuiet;
    return IsTerminal(stderr) ? Mode::kTerminal : Mode::kPlain;
}

ProgressDisplay::ProgressDisplay(Mode mode, std::FILE* out) : m_mode(mode), m_out(out) {}

// Wipes a bar still on screen, so an early return leaves no half line behind.
ProgressDisplay::~ProgressDisplay() { Clear(); }

void QVLNK_CDECL ProgressDisplay::Callback(const qvlnk_progress* p, void* user) {
    if (p && user) static_cast<ProgressDisplay*>(user)->OnProgress(*p);
}

// A write report without a byte total falls back on permille over 1000: 455 shows as 45%, and a
// negative value counts as 0. That path passes bytes as false, so no rate or sizes are made up
// from it.
void ProgressDisplay::OnProgress(const qvlnk_progress& p) {
    if (m_mode == Mode::kQuiet) return;
    if (p.phase == QVLNK_PHASE_WRITE) {
        std::string name = p.file_name ? BaseName(p.file_name) : std::string();
        std::string label = Format("[%d/%d%s%s]", p.file_index, p.file_count, name.empty() ? "" : " ", name.c_str());
        // Forgets the step, so a phase that comes back after a write is announced again.
        m_step.clear();
        // A package's members come without sizes: the run's own per mille then.
        if (p.bytes_total > 0)
            Draw(label, p.bytes_done, p.bytes_total, false);
        else
            Draw(label, static_cast<uint64_t>(p.permille < 0 ? 0 : p.permille), 1000, false, false);
        return;
    }
    Step(PhaseText(p.phase));
}

void ProgressDisplay::OnBytes(const std::string& label, uint64_t done, uint64_t total) {
    if (m_mode == Mode::kQuiet) return;
    Draw("[" + label + "]", done, total, false);
}

// Has no check for quiet mode; OnProgress returns before calling it. Dropping m_label makes the
// next Draw start over with a fresh clock and a forced redraw.
void ProgressDisplay::Step(const std::string& text) {
    if (text.empty() || text == m_step) return;
    m_step = text;
    m_label.clear();
    if (m_mode == Mode::kTerminal) {
        // \r returns to the first column and \033[K erases to the end of the line, so a shorter
        // text leaves no rest of a longer one.
        std::fprintf(m_out, "\r\033[K%s...", text.c_str());
        m_shown = true;
    } else {
        std::fprintf(m_out, "%s\n", text.c_str());
    }
    std::fflush(m_out);
}

void ProgressDisplay::Draw(const std::string& label, uint64_t done, uint64_t total, bool force, bool bytes) {
    auto now = std::chrono::steady_clock::now();
    // A new label is a new transfer: its rate is measured from here, and -1 matches no real tenth
    // or percent, so the first report is shown.
    if (label != m_label) {
        m_label = label;
        m_labelStart = now;
        m_lastTenth = -1;
        m_lastPercent = -1;
        force = true;
    }
    // Keeps the percent at 100 or below, and total - done further down from wrapping around as an
    // unsigned value.
    if (done > total) done = total;
    // Rounds down, so 100 appears only when done has reached total; a total of 0 gives 0 instead
    // of a division by zero.
    int percent = total ? static_cast<int>(done * 100 / total) : 0;
    double seconds = std::chrono::duration<double>(now - m_labelStart).count();
    // The average since the label first appeared. In the first 0.05 s it stays 0, as so short a
    // time would give wild figures.
    double rate = seconds > 0.05 ? static_cast<double>(done) / seconds : 0.0;
    if (m_mode == Mode::kPlain) {
        // 64% is tenth 6, so after that line the reports up to 69% print nothing and 70% prints
        // the next.
        int tenth = percent / 10;
        if (tenth == m_lastTenth && !(done == total && m_lastDone != total)) return;
        m_lastTenth = tenth;
        m_lastDone = done;
        if (bytes)
            std::fprintf(m_out, "%s %3d%%  %s of %s\n", label.c_str(), percent, FormatBytes(static_cast<double>(done)).c_str(),
                         FormatBytes(static_cast<double>(total)).c_str());
        else
            std::fprintf(m_out, "%s %3d%%\n", label.c_str(), percent);
        std::fflush(m_out);
        return;
    }
    // An unchanged percent is redrawn after 200 ms at the earliest, which keeps rate and ETA
    // moving; a changed one is drawn at once.
    if (!force && percent == m_lastPercent && now - m_lastDraw < kRedrawEvery) return;
    m_lastPercent = percent;
    m_lastDraw = now;
    std::string line = Format("%s %s %3d%%", label.c_str(), Bar(done, total, kBarWidth).c_str(), percent);
    // The rate test also guards the division for the ETA. With 204800 bytes done in 2 s the rate
    // is 102400 a second, and 1024000 bytes still to go give 10 s.
    if (bytes && rate > 0) {
        line += "  " + FormatBytes(rate) + "/s";
        if (done < total) line += "  ETA " + FormatDuration(static_cast<double>(total - done) / rate);
    }
    int columns = TerminalColumns(m_out);
    // Stays one column short of the width (79 of 80), because a wrapped line could not be wiped by
    // the next \r\033[K.
    if (static_cast<int>(line.size()) >= columns) line.resize(static_cast<size_t>(columns - 1));
    std::fprintf(m_out, "\r\033[K%s", line.c_str());
    std::fflush(m_out);
    m_shown = true;
}

void ProgressDisplay::Line(const std::string& text) {
    if (m_mode == Mode::kQuiet) return;
    // m_shown is set in terminal mode only, so no escape codes get into a pipe.
    if (m_shown) std::fputs("\r\033[K", m_out);
    // The writer's messages end in their own line end.
    bool ended = !text.empty() && text.back() == '\n';
    std::fprintf(m_out, "%s%s", text.c_str(), ended ? "" : "\n");
    m_shown = false;
    // A terminal's step or bar was wiped by the line: drawn again next time.
    // In a pipe each is one line already written, not repeated.
    if (m_mode == Mode::kTerminal) {
        m_label.clear();
        m_step.clear();
    }
    std::fflush(m_out);
}

// Can be called repeatedly. Label and step are forgotten even with nothing on screen, so the next
// report starts afresh.
void ProgressDisplay::Clear() {
    if (m_shown) {
        std::fputs("\r\033[K", m_out);
        std::fflush(m_out);
        m_shown = false;
    }
    m_label.clear();
    m_step.clear();
}

}  // namespace qvcli

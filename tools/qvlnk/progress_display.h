// ProgressDisplay: progress of one long call on stderr. On a terminal one
// line redrawn in place,
//   [2/2 main.mot] ######.............. 64%  112.0 KiB/s  ETA 00:12
// in a pipe a plain line for each step and each tenth of a file, and
// nothing at all with -q. Its lines never go to stdout, which keeps the
// result (text or JSON) alone there.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qvlnk.h"

namespace qvcli {

class ProgressDisplay {
public:
    enum class Mode { kQuiet, kPlain, kTerminal };

    // The mode for stderr: -q gives kQuiet, a terminal kTerminal, else kPlain.
    static Mode ModeFor(bool quiet);

    explicit ProgressDisplay(Mode mode, std::FILE* out = stderr);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // A report of the firmware writer (update, upload, restore).
    void OnProgress(const qvlnk_progress& p);
    // Bytes of a transfer of qvlnk's own (send).
    void OnBytes(const std::string& label, uint64_t done, uint64_t total);
    // A line of its own, above the bar.
    void Line(const std::string& text);
    // Removes the bar (the result follows).
    void Clear();

    // The adapter for qvlnk_update_options.progress; user is the display.
    static void QVLNK_CDECL Callback(const qvlnk_progress* p, void* user);

private:
    // bytes: done and total are bytes (else per mille of the run: no rate).
    void Draw(const std::string& label, uint64_t done, uint64_t total, bool force, bool bytes = true);
    void Step(const std::string& text);

    Mode m_mode;
    std::FILE* m_out;
    bool m_shown = false;
    std::string m_label;
    std::string m_step;
    int m_lastTenth = -1;
    int m_lastPercent = -1;
    uint64_t m_lastDone = 0;
    std::chrono::steady_clock::time_point m_labelStart;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace qvcli

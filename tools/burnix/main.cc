// burnix: the firmware writer on a console. The engine's messages go to
// stdout; its progress (0..1000) becomes a bar on stderr when stderr is a
// terminal, else a line per whole percent. The exit status is the engine's
// result (the shell sees its low 8 bits), or 128 + the signal when SIGINT,
// SIGTERM or SIGHUP stopped the run. When both go to one terminal, a line
// of the messages left open (the time counter) is ended before the bar is
// drawn, so neither erases the other.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "api/burnix_entry.h"
#include "qvlnkapi.h"
#include "stop_signals.h"

namespace {

constexpr int kBarWidth = 40;
constexpr int kProgressMax = 1000;
constexpr unsigned char kDotByte = 0xA5;
// The dot the engine's A5 bytes stand for, in UTF-8 (halfwidth middle dot).
constexpr const char* kDotUtf8 = "\xEF\xBD\xA5";

bool g_fTerminal = false;
// stdout is the same terminal as stderr: the bar shares its lines.
bool g_fSharedTerminal = false;
// The messages' last line on stdout has no line feed yet.
bool g_fLineOpen = false;
bool g_fBarShown = false;
int g_nLastPercent = -1;

bool SameTerminal(int a, int b) {
    struct stat sa {}, sb {};
    if (isatty(a) != 1 || isatty(b) != 1 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

void ClearBar() {
    if (g_fBarShown) {
        std::fputs("\r\033[K", stderr);
        g_fBarShown = false;
    }
}

void QVLNK_CALLBACK OnMessage(const char* szText) {
    if (!szText) return;
    ClearBar();
    std::string out;
    for (const char* p = szText; *p; ++p) {
        if (static_cast<unsigned char>(*p) == kDotByte) out += kDotUtf8;
        else out += *p;
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    if (!out.empty()) g_fLineOpen = out.back() != '\n';
}

void QVLNK_CALLBACK OnProgress(int32_t nValue) {
    if (nValue < 0) nValue = 0;
    if (nValue > kProgressMax) nValue = kProgressMax;
    if (!g_fTerminal) {
        int percent = nValue / 10;
        if (percent != g_nLastPercent) {
            std::fprintf(stderr, "progress %3d%%\n", percent);
            g_nLastPercent = percent;
        }
        return;
    }
    if (g_fSharedTerminal && g_fLineOpen && !g_fBarShown) {
        // The bar's carriage return would overwrite the open line, and its
        // clearing erase it: the line is ended, the bar drawn below it.
        std::fputc('\n', stdout);
        std::fflush(stdout);
        g_fLineOpen = false;
    }
    int filled = nValue * kBarWidth / kProgressMax;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d.%d%%", bar.c_str(), nValue / 10, nValue % 10);
    std::fflush(stderr);
    g_fBarShown = true;
}

}  // namespace

int main(int argc, char** argv) {
    burnix::InstallStopSignals();
    g_fTerminal = isatty(STDERR_FILENO) == 1;
    g_fSharedTerminal = SameTerminal(STDOUT_FILENO, STDERR_FILENO);
    RegisteredCallbackMessage(&OnMessage);
    RegisteredCallbackProgress(&OnProgress);
    int32_t result = qvlnkapi_burnix_main(argc, argv);
    ClearBar();
    CancelledCallbackMessage();
    CancelledCallbackProgress();
    // Stopped by a signal: the shell's status for it (the run's code was
    // reported); a run that got through before it stopped says so.
    if (int sig = burnix::StopSignal(); sig && result != 0) return burnix::InterruptedStatus(sig);
    return result;
}

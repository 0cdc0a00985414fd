// burnix: the firmware writer on a console. The engine's messages go to
// stdout; its progress (0..1000) becomes a bar on stderr when stderr is a
// terminal, else a line per whole percent. The exit status is the engine's
// result (the shell sees its low 8 bits), or 128 + the signal when SIGINT,
// SIGTERM or SIGHUP stopped the run.
#include <cstdio>
#include <string>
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
bool g_fBarShown = false;
int g_nLastPercent = -1;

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

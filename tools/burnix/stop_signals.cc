#include "stop_signals.h"

#include <atomic>
#include <csignal>

#include "api/burnix_entry.h"

#ifdef _WIN32
#include <cstdlib>
#else
#include <pthread.h>
#include <thread>
#include <unistd.h>
#endif

namespace burnix {
namespace {

std::atomic<int> g_nStopSignal{0};

// The first request stops the run; a second one ends the program now.
void OnStop(int sig) {
    int none = 0;
    if (g_nStopSignal.compare_exchange_strong(none, sig)) {
        qvlnkapi_burnix_cancel();
        return;
    }
#ifdef _WIN32
    std::_Exit(InterruptedStatus(sig));
#else
    ::_exit(InterruptedStatus(sig));
#endif
}

}  // namespace

int StopSignal() { return g_nStopSignal.load(); }

#ifdef _WIN32
namespace {
void Handler(int sig) {
    std::signal(sig, &Handler);   // the system resets it to the default
    OnStop(sig);
}
}  // namespace

void InstallStopSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGBREAK}) std::signal(sig, &Handler);
}
#else
void InstallStopSignals() {
    // Blocked in every thread (the engine's inherit the mask) and taken by
    // one thread of ours with sigwait: no system call of the run is ever
    // interrupted, and the handling may do more than a handler could.
    static sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) OnStop(sig);
        }
    }).detach();
}
#endif

}  // namespace burnix

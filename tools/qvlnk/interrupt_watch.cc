#include "interrupt_watch.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "exit_codes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace qvcli {

namespace {

std::mutex g_mutex;
std::condition_variable g_idle;
std::function<void()> g_action;
int g_running = 0;   // actions being run now (under g_mutex)
std::atomic<int> g_count{0};

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    InterruptWatch::Deliver();
    return TRUE;
}
#endif

}  // namespace

void InterruptWatch::Start() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
#else
    // A reader that goes away (`qvlnk update ... | head`, a pager quit)
    // must not kill a run half way through writing a printer's flash:
    // output to it fails quietly and the run goes on to its safe end.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A hang-up (a closed terminal, a dropped SSH session) is a request to
    // stop as Ctrl-C is: the printers are left safely, the JSON lines and
    // the journal are written, the expanded files removed. Under nohup
    // (SIGHUP ignored from the start) it stays ignored, so the run goes on.
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set]() {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0) Deliver();
        }
    }).detach();
#endif
}

void InterruptWatch::SetAction(std::function<void()> action) {
    // An action under way may use what the caller is about to free (the
    // run it cancels): it ends first.
    std::unique_lock<std::mutex> lock(g_mutex);
    g_idle.wait(lock, [] { return g_running == 0; });
    g_action = std::move(action);
}

void InterruptWatch::Deliver() {
    int n = ++g_count;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        action = g_action;
        if (action) ++g_running;
    }
    struct Done {
        bool counted;
        ~Done() {
            if (!counted) return;
            // Under the lock: a caller that frees what the action used
            // (and may then end the process) wakes only after this.
            std::lock_guard<std::mutex> lock(g_mutex);
            --g_running;
            g_idle.notify_all();
        }
    } done{static_cast<bool>(action)};
    if (!action) {
        std::fputs("\nqvlnk: interrupted\n", stderr);
        std::fflush(stderr);
        std::_Exit(kExitInterrupted);
    }
    if (n == 1) {
        std::fputs("\nqvlnk: cancelling; the printer is being left safely, please wait\n", stderr);
        std::fflush(stderr);
        action();
    } else {
        std::fputs("\nqvlnk: still cancelling; waiting for the printer to be left safely\n", stderr);
        std::fflush(stderr);
    }
}

}  // namespace qvcli

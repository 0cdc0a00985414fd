// InterruptWatch: Ctrl-C (SIGINT, SIGTERM or SIGHUP; on Windows the console's
// Ctrl-C and Ctrl-Break) as an ordinary event. A watcher thread, not a
// signal handler, runs the action, so the action may call into the library
// (qvlnk_cancel) and take locks. Without an action a Ctrl-C ends qvlnk at
// once with exit code 130; with one, the command cancels its work and ends
// itself. A second Ctrl-C while cancelling only says that qvlnk is waiting
// for the printer to be left safely.
#pragma once
#include <functional>

namespace qvcli {

class InterruptWatch {
public:
    // Starts watching. Call it in main before any other thread starts (the
    // library's threads then never take the signal themselves).
    static void Start();
    // The action of the next Ctrl-C; an empty function restores the default.
    static void SetAction(std::function<void()> action);
    // Runs what a Ctrl-C runs (for the watcher, and for tests of the code).
    static void Deliver();
};

}  // namespace qvcli

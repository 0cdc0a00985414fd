// The console's stop requests for burnix: SIGINT, SIGTERM and SIGHUP (on
// Windows Ctrl+C, Ctrl+Break and SIGTERM). The first asks the engine to stop
// through the failure path of the step it is in, so the run still closes the
// port and removes its expanded package; a second ends the program at once.
#pragma once

namespace burnix {

// Installs the handling; call before the run starts any thread.
void InstallStopSignals();
// The signal that asked for the stop, 0 when none did.
int StopSignal();
// The exit status of a program stopped by signal sig (the shell's 128 + sig).
inline int InterruptedStatus(int sig) { return 128 + sig; }

}  // namespace burnix

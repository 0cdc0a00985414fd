// RunFleet: `qvprinter-sim --fleet N --net FIRST` (or --net FIRST-LAST): the
// fleet's life from start to exit, with its signals (SIGHUP applies the
// status file, SIGUSR1 writes the dump file, SIGINT/SIGTERM end it), its
// control socket and its dump at exit.
#pragma once
#include <string>

#include "fleet.h"

namespace qvsim {

struct FleetRunOptions {
    FleetOptions fleet;
    std::string controlPath;   // --control: the control socket ("" none)
    std::string dumpPath;      // --fleet-dump: JSON lines on SIGUSR1 and at exit
    std::string statusFile;    // --status-file: fleet profile lines applied on SIGHUP
};

// The process's exit status: 0 after SIGINT/SIGTERM, 1 when a socket or
// file could not be opened, 2 for a bad setting or rule.
int RunFleet(const FleetRunOptions& options);

// Writes text to path through a temporary file and a rename, so a reader
// never sees half a dump. False (and *error with the OS's reason).
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace qvsim

// The files a command writes or restores, checked before the printer is
// opened: a path that cannot be written, or a file of no kind restore
// takes, is refused naming it (exit 7), and nothing reaches a printer.
#pragma once
#include <cstdio>
#include <string>

#include "reporter.h"

namespace qvcli {

// True when `path` can be written (it is created and removed again when it
// did not exist); else the failure, with the system's reason, is reported.
bool CheckOutputFile(Reporter& reporter, const std::string& path);

// `path` opened for reading (a folder is refused); else null, and the
// failure, with the system's reason, is reported.
std::FILE* OpenInputFile(Reporter& reporter, const std::string& path);
// True when `path` is a file that can be read: OpenInputFile, closed again.
bool CheckInputFile(Reporter& reporter, const std::string& path);

// True when `path` names a backup, logo or memory file (bak, tlg, qvm),
// which restore writes with the firmware writer.
bool IsWriterFile(const std::string& path);

}  // namespace qvcli

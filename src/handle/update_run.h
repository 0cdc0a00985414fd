// TUpdateRun: one run of the firmware writer for a handle's printer (an
// update, a version comparison, an upload, a restore). The writer runs on
// the calling thread with the handle's port table installed, so it drives
// the handle's own transport and keeps its busy flag and stop request to
// the handle; its progress and messages go to the run's callbacks.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "qvlnk.h"

class TPrinterHandle;

class TUpdateRun {
public:
    TUpdateRun(TPrinterHandle& handle, const qvlnk_update_options* opts, qvlnk_update_result* result);

    // Runs the writer with the mode options, the handle's port options and
    // the files. `what` names the call in the reason of a failure.
    // loadFiles: the files are firmware files to load and check first (not
    // an upload's output file).
    qvlnk_result Run(const char* what, const std::vector<std::string>& modeArgs, const std::vector<std::string>& files,
                     bool loadFiles = true);
    // The writer's result code of the last Run.
    int32_t Code() const { return m_code; }
    // The writer's mode switches for the run's options (an update's, a restore's).
    std::vector<std::string> ModeArguments() const;

    // The writer's options for the handle's port (-c, -e, -u, ...); empty
    // with *error set for a port the writer cannot take.
    static std::vector<std::string> PortArguments(const TPrinterHandle& handle, std::string* error);

private:
    void OnProgress(int32_t permille, int32_t fileCount, int32_t fileNo, int32_t phase, int32_t value);
    void OnMessage(const char* text);
    // Fills the caller's result from the code; returns the code's message.
    std::string Report();

    TPrinterHandle& m_h;
    qvlnk_update_options m_opts;
    qvlnk_update_result* m_result;
    std::vector<std::string> m_files;   // the set's files as loaded beforehand
    std::vector<uint64_t> m_fileBytes;  // their data bytes
    std::set<int32_t> m_written;     // files that reached the writing phase
    int32_t m_fileCount = 0;
    int32_t m_permille = 0;          // highest progress reported
    int32_t m_code = 0;
};

// TUpdateRun: one run of the firmware writer for a handle's printer (an
// update, a version comparison, an upload, a restore). It fills the
// writer's request from the run's options and the handle's target; the
// writer runs on the calling thread with the handle's port table
// installed, so it drives the handle's own transport and keeps its busy
// flag and stop request to the handle; its progress and messages go to the
// run's callbacks.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "flashwriter/writer_request.h"
#include "qvlnk.h"

class TPrinterHandle;

class TUpdateRun {
public:
    TUpdateRun(TPrinterHandle& handle, const qvlnk_update_options* opts, qvlnk_update_result* result);

    // The runs: files written by the options' rules (an update, a
    // restore), a version comparison, an upload of memory into a file.
    // `what` names the call in the reason of a failure.
    qvlnk_result Update(const char* what, const std::vector<std::string>& files);
    qvlnk_result Compare(const std::string& file);
    qvlnk_result Upload(uint32_t address, uint32_t length, const std::string& path);
    // The writer's result code of the last run.
    int32_t Code() const { return m_code; }

    // The writer's port for the handle's target; false with *error set for
    // a kind the writer cannot take.
    static bool PortRequest(const TPrinterHandle& handle, WRITER_PORT* port, std::string* error);

private:
    // The request with the handle's port and the options' switches.
    WRITER_REQUEST BaseRequest() const;
    // Runs the request. loadFiles: its files are firmware files to load and
    // check first (not an upload's output file).
    qvlnk_result Run(const char* what, WRITER_REQUEST request, bool loadFiles);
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

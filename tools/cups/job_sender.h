// JobSender: sends one print job to one printer, holding every byte while
// the printer is not ready (paper end, cover open, off line) and telling
// CUPS the printer's state on the way.
#pragma once

#include <csignal>
#include <string>

#include "device_uri.h"
#include "qvlnk.h"
#include "state_reasons.h"

namespace qvcups {

// Set by the SIGTERM handler: CUPS cancelled or stopped the job.
extern volatile std::sig_atomic_t g_cancelled;

class JobSender {
public:
    explicit JobSender(const DeviceUri& uri) : m_uri(uri) {}
    ~JobSender();
    JobSender(const JobSender&) = delete;
    JobSender& operator=(const JobSender&) = delete;

    // Sends what fd gives until its end. Returns a CUPS exit code.
    int Send(int fd, const char* name);

private:
    int Open();
    // Waits until the printer is ready (or the job is cancelled): false when cancelled.
    bool WaitReady(bool force);
    void Pause(int ms);

    DeviceUri m_uri;
    qvlnk_printer* m_printer = nullptr;
    StateReasons m_reasons;
    long long m_lastPoll = -1;
};

}  // namespace qvcups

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

    // Sends what fd gives until its end and waits until the printer
    // confirms it printed it. A printer that goes away in the middle is
    // waited for and, when fd can be read again from its start, given the
    // whole job again once it is back (what it held was lost with its
    // power). Returns a CUPS exit code: the retry code when the printer
    // stayed away longer than the bound, so that CUPS keeps the queue.
    int Send(int fd, const char* name);

private:
    enum class Step { Done, Lost, Cancelled, Exit };
    int Open();
    // One pass over the job; Lost when the printer went away meanwhile.
    Step SendOnce(int fd, const char* name, int* exitCode);
    // Asks until the printer confirms that it printed everything sent:
    // held (paper end, ...) keeps asking, the data stays in the printer.
    Step Confirm(const char* name, unsigned long long sent, int* exitCode);
    // Waits until the printer is ready (or the job is cancelled): false
    // when cancelled or, with *lostTooLong set, when it stayed unreachable
    // past the bound.
    bool WaitReady(bool force, bool* lostTooLong);
    void Pause(int ms);
    // The printer does not answer: tells CUPS off line, and true while the
    // bound for its coming back has not run out.
    bool StillWaitingForPrinter();

    DeviceUri m_uri;
    qvlnk_printer* m_printer = nullptr;
    StateReasons m_reasons;
    long long m_lastPoll = -1;
    long long m_lostSince = -1;   // when the printer stopped answering (-1: it answers)
};

}  // namespace qvcups

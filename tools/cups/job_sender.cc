#include "job_sender.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "backend_codes.h"
#include "platform/clock.h"

namespace qvcups {

volatile std::sig_atomic_t g_cancelled = 0;

namespace {

long long NowMs() {
    timespec ts{};
    // The monotonic clock keeps the polling interval right when the system time is changed.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Results after which waiting cannot help: the URI or the port is wrong.
bool Hopeless(qvlnk_result r) {
    // Any other failure makes Open try again until it succeeds or the job is cancelled.
    return r == QVLNK_ERR_INVALID_ARGUMENT || r == QVLNK_ERR_PERMISSION || r == QVLNK_ERR_UNSUPPORTED;
}

constexpr int kWaitWhileClosedMs = 2000;
// How long a printer that went away is waited for inside the backend before
// CUPS is asked to try the job again later (a fixed pause: the wait scale
// shortens it in tests).
constexpr double kOfflineBoundMs = 600000;

long long OfflineBoundMs() { return static_cast<long long>(kOfflineBoundMs * qvplatform::WaitScale()); }

}  // namespace

JobSender::~JobSender() { qvlnk_close(m_printer); }

// Seconds and nanoseconds are split because tv_nsec must stay below one second: 1500 ms becomes 1
// s and 500000000 ns.
void JobSender::Pause(int ms) {
    // A signal ends the sleep early (no SA_RESTART), so a cancel is seen at once.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool JobSender::StillWaitingForPrinter() {
    const long long now = NowMs();
    if (m_lostSince < 0) m_lostSince = now;
    m_reasons.Unreachable();
    return now - m_lostSince < OfflineBoundMs();
}

int JobSender::Open() {
    bool told = false;
    const int every = m_uri.pollMs > 0 ? m_uri.pollMs : kWaitWhileClosedMs;
    while (!g_cancelled) {
        // The handle opens the port again by itself after the printer went
        // away (reconnect is on by default).
        qvlnk_result r = qvlnk_open(m_uri.target.c_str(), nullptr, &m_printer);
        if (r == QVLNK_OK) {
            m_lostSince = -1;
            std::fprintf(stderr, "INFO: Connected to %s\n", m_uri.target.c_str());
            return kBackendOk;
        }
        const char* why = qvlnk_last_error(nullptr);
        if (Hopeless(r)) {
            std::fprintf(stderr, "ERROR: Cannot open %s: %s\n", m_uri.target.c_str(), why);
            return kBackendStop;
        }
        if (!told) std::fprintf(stderr, "INFO: Waiting for the printer %s: %s\n", m_uri.target.c_str(), why);
        std::fprintf(stderr, "DEBUG: open %s: %s (%s)\n", m_uri.target.c_str(), qvlnk_strerror(r), why);
        told = true;
        if (!StillWaitingForPrinter()) {
            std::fprintf(stderr, "INFO: The printer %s has not answered for %lld s; the job is tried again later\n",
                         m_uri.target.c_str(), OfflineBoundMs() / 1000);
            return kBackendRetry;
        }
        Pause(every);
    }
    return kBackendOk;
}

bool JobSender::WaitReady(bool force, bool* lostTooLong) {
    *lostTooLong = false;
    const bool lost = m_lostSince >= 0;
    if (m_uri.pollMs == 0 && !lost) return !g_cancelled;
    if (!force && !lost && NowMs() - m_lastPoll < m_uri.pollMs) return !g_cancelled;
    const int every = m_uri.pollMs > 0 ? m_uri.pollMs : kWaitWhileClosedMs;
    // The queue's state message is the last INFO line: it is told again
    // whenever the condition changes, never left to say an old one.
    std::string told;
    while (!g_cancelled) {
        qvlnk_printer_status status;
        qvlnk_printer_status_init(&status);
        qvlnk_result r = qvlnk_status(m_printer, &status);
        m_lastPoll = NowMs();
        std::string now;
        if (r == QVLNK_OK) {
            m_lostSince = -1;
            m_reasons.FromStatus(status);
            if (status.ready) {
                if (!told.empty()) std::fprintf(stderr, "INFO: Printer ready, sending\n");
                return true;
            }
            now = "Printer not ready: " + StateReasons::Condition(status) + "; holding the job";
            std::fprintf(stderr, "DEBUG: status %02X %02X %02X %02X\n", status.raw[0], status.raw[1], status.raw[2],
                         status.raw[3]);
        } else {
            std::fprintf(stderr, "DEBUG: status: %s (%s)\n", qvlnk_strerror(r), qvlnk_last_error(m_printer));
            if (Hopeless(r)) {
                std::fprintf(stderr, "ERROR: %s\n", qvlnk_last_error(m_printer));
                *lostTooLong = true;
                return false;
            }
            now = "Printer does not answer; holding the job";
            if (!StillWaitingForPrinter()) {
                std::fprintf(stderr, "INFO: The printer %s has not answered for %lld s; the job is tried again later\n",
                             m_uri.target.c_str(), OfflineBoundMs() / 1000);
                *lostTooLong = true;
                return false;
            }
        }
        if (now != told) std::fprintf(stderr, "INFO: %s\n", now.c_str());
        std::fflush(stderr);
        told = now;
        Pause(every);
    }
    return false;
}

JobSender::Step JobSender::SendOnce(int fd, const char* name, int* exitCode) {
    char buf[4096];
    unsigned long long sent = 0;
    bool first = true;
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            if (g_cancelled) return Step::Cancelled;
            continue;
        }
        if (got < 0) {
            std::fprintf(stderr, "ERROR: read %s: %s\n", name, std::strerror(errno));
            *exitCode = kBackendFailed;
            return Step::Exit;
        }
        if (got == 0) break;
        // The bytes stay in buf until the printer is ready for them.
        bool tooLong = false;
        if (!WaitReady(first, &tooLong)) {
            *exitCode = kBackendRetry;
            return tooLong ? Step::Exit : Step::Cancelled;
        }
        first = false;
        qvlnk_result r = qvlnk_write(m_printer, buf, static_cast<size_t>(got), QVLNK_TIMEOUT_DEFAULT);
        if (r != QVLNK_OK) {
            std::fprintf(stderr, "INFO: The printer %s went away after %llu bytes of %s: %s\n", m_uri.target.c_str(), sent, name,
                         qvlnk_last_error(m_printer));
            if (Hopeless(r)) {
                *exitCode = kBackendFailed;
                return Step::Exit;
            }
            StillWaitingForPrinter();
            return Step::Lost;
        }
        sent += static_cast<unsigned long long>(got);
        std::fprintf(stderr, "DEBUG: sent %llu bytes of %s\n", sent, name);
    }
    return Confirm(name, sent, exitCode);
}

JobSender::Step JobSender::Confirm(const char* name, unsigned long long sent, int* exitCode) {
    const int every = m_uri.pollMs > 0 ? m_uri.pollMs : kWaitWhileClosedMs;
    std::string told;
    long long unconfirmedSince = -1;
    while (!g_cancelled) {
        // Nothing more is sent: the question after the data asks whether
        // the printer processed all of it. A held printer keeps the data, so
        // the job is never sent twice for paper end.
        qvlnk_send_result res;
        qvlnk_send_result_init(&res);
        qvlnk_result r = qvlnk_send_confirmed(m_printer, nullptr, 0, 0, &res);
        // No answer in time is no loss: the printer may still be reading a
        // long job; the connection and what it holds are still there.
        if (r == QVLNK_ERR_TIMEOUT) r = QVLNK_OK;
        if (r != QVLNK_OK) {
            std::fprintf(stderr, "INFO: The printer %s went away before it confirmed %s: %s\n", m_uri.target.c_str(), name,
                         qvlnk_last_error(m_printer));
            if (Hopeless(r)) {
                *exitCode = kBackendFailed;
                return Step::Exit;
            }
            StillWaitingForPrinter();
            return Step::Lost;
        }
        std::fprintf(stderr, "DEBUG: confirmation: outcome %d, hold %d, %d ms: %s\n", res.outcome, res.hold_reason,
                     res.waited_ms, res.reason);
        std::string now;
        if (res.outcome == QVLNK_SEND_PRINTED) {
            m_reasons.Printed();
            break;
        }
        if (res.outcome == QVLNK_SEND_HELD) {
            unconfirmedSince = -1;
            m_reasons.FromHold(static_cast<qvlnk_hold_reason>(res.hold_reason));
            now = "Printer not ready: " + StateReasons::HoldWords(static_cast<qvlnk_hold_reason>(res.hold_reason)) +
                  "; the job waits in the printer";
        } else {
            // On line with paper, but no answer: still printing, or it lost
            // the data. Asked again for as long as a printer away is waited for.
            if (unconfirmedSince < 0) unconfirmedSince = NowMs();
            if (NowMs() - unconfirmedSince >= OfflineBoundMs()) {
                std::fprintf(stderr, "ERROR: %s did not confirm that it printed %s (%llu bytes): %s\n", m_uri.target.c_str(),
                             name, sent, res.reason);
                *exitCode = kBackendFailed;
                return Step::Exit;
            }
            now = "Waiting for the printer to confirm the job";
        }
        if (now != told) std::fprintf(stderr, "INFO: %s\n", now.c_str());
        std::fflush(stderr);
        told = now;
        Pause(every);
    }
    if (g_cancelled) return Step::Cancelled;
    // Printed; the job's end closes the connection as a job's end must.
    int64_t undelivered = 0;
    if (qvlnk_end_job(m_printer, &undelivered) != QVLNK_OK)
        std::fprintf(stderr, "DEBUG: end job %s: %s\n", m_uri.target.c_str(), qvlnk_last_error(m_printer));
    std::fprintf(stderr, "INFO: Sent %llu bytes of %s\n", sent, name);
    std::fprintf(stderr, "INFO: Printed %s\n", name);
    std::fflush(stderr);
    return Step::Done;
}

int JobSender::Send(int fd, const char* name) {
    for (;;) {
        if (!m_printer) {
            int r = Open();
            if (r != kBackendOk || g_cancelled) return r;
        }
        int exitCode = kBackendOk;
        switch (SendOnce(fd, name, &exitCode)) {
        case Step::Done:
        case Step::Cancelled: return kBackendOk;
        case Step::Exit: return exitCode;
        case Step::Lost: break;
        }
        // What the printer held went with it: the whole job again, once it
        // is back, when the job can be read again from its start.
        if (lseek(fd, 0, SEEK_SET) < 0) {
            std::fprintf(stderr, "INFO: %s cannot be read again (%s); the job is tried again later\n", name, std::strerror(errno));
            return kBackendRetry;
        }
        bool tooLong = false;
        if (!WaitReady(true, &tooLong)) return tooLong ? kBackendRetry : kBackendOk;
        std::fprintf(stderr, "INFO: The printer %s is back; sending %s again from its start\n", m_uri.target.c_str(), name);
    }
}

}  // namespace qvcups

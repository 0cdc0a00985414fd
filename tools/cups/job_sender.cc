#include "job_sender.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "backend_codes.h"

namespace qvcups {

volatile std::sig_atomic_t g_cancelled = 0;

namespace {

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Results after which waiting cannot help: the URI or the port is wrong.
bool Hopeless(qvlnk_result r) {
    return r == QVLNK_ERR_INVALID_ARGUMENT || r == QVLNK_ERR_PERMISSION || r == QVLNK_ERR_UNSUPPORTED;
}

constexpr int kWaitWhileClosedMs = 2000;

}  // namespace

JobSender::~JobSender() { qvlnk_close(m_printer); }

void JobSender::Pause(int ms) {
    // A signal ends the sleep early (no SA_RESTART), so a cancel is seen at once.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

int JobSender::Open() {
    bool told = false;
    while (!g_cancelled) {
        qvlnk_result r = qvlnk_open(m_uri.target.c_str(), nullptr, &m_printer);
        if (r == QVLNK_OK) {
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
        m_reasons.Unreachable();
        Pause(m_uri.pollMs > 0 ? m_uri.pollMs : kWaitWhileClosedMs);
    }
    return kBackendOk;
}

bool JobSender::WaitReady(bool force) {
    if (m_uri.pollMs == 0) return !g_cancelled;
    if (!force && NowMs() - m_lastPoll < m_uri.pollMs) return !g_cancelled;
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
            now = "Printer does not answer; holding the job";
            m_reasons.Unreachable();
        }
        if (now != told) std::fprintf(stderr, "INFO: %s\n", now.c_str());
        std::fflush(stderr);
        told = now;
        Pause(m_uri.pollMs);
    }
    return false;
}

int JobSender::Send(int fd, const char* name) {
    if (!m_printer) {
        int r = Open();
        if (r != kBackendOk || g_cancelled) return r;
    }
    char buf[4096];
    unsigned long long sent = 0;
    bool first = true;
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            if (g_cancelled) return kBackendOk;
            continue;
        }
        if (got < 0) {
            std::fprintf(stderr, "ERROR: read %s: %s\n", name, std::strerror(errno));
            return kBackendFailed;
        }
        if (got == 0) break;
        // The bytes stay in buf until the printer is ready for them.
        if (!WaitReady(first)) return kBackendOk;
        first = false;
        qvlnk_result r = qvlnk_write(m_printer, buf, static_cast<size_t>(got), QVLNK_TIMEOUT_DEFAULT);
        if (r != QVLNK_OK) {
            std::fprintf(stderr, "ERROR: Sending to %s after %llu bytes: %s\n", m_uri.target.c_str(), sent,
                         qvlnk_last_error(m_printer));
            return kBackendFailed;
        }
        sent += static_cast<unsigned long long>(got);
        std::fprintf(stderr, "DEBUG: sent %llu bytes of %s\n", sent, name);
    }
    // Taken is not yet printed: the job's end tells whether all of it
    // reached the printer.
    int64_t undelivered = 0;
    if (qvlnk_end_job(m_printer, &undelivered) != QVLNK_OK) {
        if (undelivered >= 0)
            std::fprintf(stderr, "ERROR: Sending to %s: only %llu of %llu bytes of %s reached the printer: %s\n",
                         m_uri.target.c_str(), sent - std::min<unsigned long long>(sent, static_cast<unsigned long long>(undelivered)),
                         sent, name, qvlnk_last_error(m_printer));
        else
            std::fprintf(stderr, "ERROR: Sending to %s: not all %llu bytes of %s are known to have reached the printer: %s\n",
                         m_uri.target.c_str(), sent, name, qvlnk_last_error(m_printer));
        return kBackendFailed;
    }
    std::fprintf(stderr, "INFO: Sent %llu bytes of %s\n", sent, name);
    std::fflush(stderr);
    return kBackendOk;
}

}  // namespace qvcups

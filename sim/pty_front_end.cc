/*
 * Bridges a pseudo-terminal and the printer model with one pump thread. Start builds the pty, the
 * wake descriptor and the thread; from then on the thread feeds the model what the host wrote and
 * writes back the replies that are due. The pending bytes and the input credit belong to that
 * thread and need no lock, while the settings other threads change are atomics. Stop joins the
 * thread before closing anything, and Start also uses it to undo a partial set-up.
 */
#include "pty_front_end.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qvsim {
namespace {

constexpr size_t kReadChunk = 65536;
constexpr int kIdlePollMs = 100;
constexpr int kPacingTickMs = 2;
// Paced input may catch up on at most this many milliseconds of line time.
constexpr int kInputBurstMs = 10;
constexpr uint32_t kBitsPerByte = 10;   // start, 8 data, stop

std::string Err(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

PtyFrontEnd::PtyFrontEnd(PrinterModel& model) : m_model(model) {}

PtyFrontEnd::~PtyFrontEnd() { Stop(); }

bool PtyFrontEnd::Start(std::string* error) {
    if (m_master >= 0) return true;
    // The message is built from errno before fail runs, so the close calls in Stop cannot change
    // it.
    auto fail = [&](const std::string& msg) {
        if (error) *error = msg;
        Stop();
        return false;
    };
    // Non-blocking, so a full or empty pty cannot hold the pump thread inside read or write.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) return fail(Err("posix_openpt"));
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return fail(Err("grantpt/unlockpt"));
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) return fail(Err("ptsname_r"));
    m_path = name;
    // Raw mode lives on the terminal side; holding that side open keeps the
    // settings and stops the master seeing hang-ups between the host's opens.
    m_slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveHold < 0) return fail(Err("open pty"));
    termios t{};
    if (::tcgetattr(m_slaveHold, &t) != 0) return fail(Err("tcgetattr"));
    ::cfmakeraw(&t);
    if (::tcsetattr(m_slaveHold, TCSANOW, &t) != 0) return fail(Err("tcsetattr"));
    std::string why;
    if (!m_wake.Start(&why)) return fail(why);
    // Stop leaves the flag set; it must be cleared before the thread starts or Pump would return
    // at once.
    m_stop = false;
    m_thread = std::thread([this] { Pump(); });
    return true;
}

void PtyFrontEnd::Stop() {
    // The flag is set before the wake so that the woken thread sees it. The join comes before the
    // closes, so Pump cannot poll a descriptor that is gone or reused.
    m_stop = true;
    m_wake.Wake();
    if (m_thread.joinable()) m_thread.join();
    m_wake.Stop();
    for (int* fd : {&m_master, &m_slaveHold}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void PtyFrontEnd::SetPaused(bool paused) {
    m_paused = paused;
    // A pump already in poll has its event mask fixed; waking it applies the change now rather
    // than at the next time-out.
    m_wake.Wake();
}

bool PtyFrontEnd::TerminalSettings(termios* out) const {
    return m_slaveHold >= 0 && ::tcgetattr(m_slaveHold, out) == 0;
}

bool PtyFrontEnd::WaitBytes(uint64_t n, int timeoutMs) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is tested before the clock, so a zero time-out still succeeds when the bytes are
    // there. Start does not reset the count.
    while (m_bytes.load() < n) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void PtyFrontEnd::WriteOut() {
    m_model.TakeDueOutput(&m_pending);
    if (m_pending.empty()) return;
    size_t n = m_pending.size();
    uint32_t baud = m_pacingBaud;
    if (baud > 0) {
        // Whole bytes per 2 ms tick: 19200 baud gives 1920 * 2 / 1000 = 3. At 2400 baud this is 0,
        // and the line below raises it to 1 so output still moves.
        size_t perTick = baud / kBitsPerByte * kPacingTickMs / 1000;
        n = std::min(n, perTick > 0 ? perTick : size_t{1});
    }
    m_lastOutput = std::chrono::steady_clock::now().time_since_epoch().count();
    ssize_t w = ::write(m_master, m_pending.data(), n);
    // After a short or refused write the rest stays at the front, which keeps the replies in
    // order.
    if (w > 0) m_pending.erase(m_pending.begin(), m_pending.begin() + w);
}

void PtyFrontEnd::Pump() {
    uint8_t buf[kReadChunk];
    while (!m_stop) {
        int64_t due = m_model.MsUntilOutput();
        int timeout = kIdlePollMs;
        // Unpaced leftovers wait for POLLOUT; paced ones need the short tick.
        if (!m_pending.empty()) timeout = m_pacingBaud ? kPacingTickMs : kIdlePollMs;
        if (due >= 0 && due < timeout) timeout = static_cast<int>(due);
        // Paced input: credit for the bytes the line carried since the last look.
        size_t cap = sizeof buf;
        if (uint32_t inBaud = m_inputBaud) {
            auto now = std::chrono::steady_clock::now();
            double perMs = inBaud / static_cast<double>(kBitsPerByte) / 1000.0;
            double ms = std::chrono::duration<double, std::milli>(now - m_inputLast).count();
            if (m_inputLast.time_since_epoch().count() == 0) ms = 0;
            m_inputLast = now;
            // At 9600 baud perMs is 0.96, so credit stops at 10.6 and one read takes at most 10
            // bytes. Without the extra 1.0, 300 baud would stop at 0.3 and never reach a whole
            // byte.
            m_inputCredit = std::min(m_inputCredit + ms * perMs, perMs * kInputBurstMs + 1.0);
            cap = std::min(cap, static_cast<size_t>(m_inputCredit));
            if (cap == 0) timeout = std::min(timeout, kPacingTickMs);
        }
        // Unread bytes keep POLLIN ready, so asking for it while paused or out of credit would
        // make the loop spin.
        const bool readable = !m_paused && cap > 0;
        pollfd fds[2] = {{m_master, static_cast<short>(readable ? POLLIN : 0), 0}, {m_wake.Fd(), POLLIN, 0}};
        // Not asked for when pacing: a writable pty would end the poll at once instead of after
        // the tick.
        if (!m_pending.empty() && !m_pacingBaud) fds[0].events |= POLLOUT;
        int r = ::poll(fds, 2, timeout);
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) m_wake.Drain();
        if (readable && (fds[0].revents & POLLIN)) {
            ssize_t n = ::read(m_master, buf, cap);
            if (n > 0 && m_inputBaud) m_inputCredit -= static_cast<double>(n);
            if (n > 0) {
                if (!m_sink) m_model.Feed(buf, static_cast<size_t>(n));
                // Counted after Feed, so when WaitBytes returns outside sink mode the model has
                // already been given those bytes.
                m_bytes += static_cast<uint64_t>(n);
            }
        }
        // Runs on every pass, so a reply that Feed has just made due goes out without another
        // poll.
        WriteOut();
    }
}

}  // namespace qvsim

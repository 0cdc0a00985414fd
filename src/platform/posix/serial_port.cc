// SerialPort over termios and poll.
//
// What the POSIX implementation cannot do, and does instead:
// - Output held by DSR (fOutxDsrFlow) and DTR handshake: termios has no such
//   flow control. The flags are kept and reported back by GetLine; DTR is
//   simply raised, and output is never held for DSR.
// - 1.5 stop bits: termios has one or two (CSTOPB). 1.5 asks for CSTOPB,
//   which a UART sends as 1.5 stop bits with 5 data bits and as 2 otherwise.
// - Mark and space parity use CMSPAR where the kernel has it, else fail.
// - Abort-on-error, error-character replacement, driver buffer sizes:
//   no equivalent; line errors never block the port, so ClearErrors has no
//   error state to clear and always succeeds on an open port.
// - A pty stores the baud rate, stop bits and flow flags it is given but
//   forces 8 data bits without parity; GetLine reports what was asked,
//   FormatHeld that the format was not kept.
// - Modem lines (DTR/RTS/DSR/CTS) on a pty: the ioctls fail with ENOTTY, so
//   SetDtr/SetRts answer 0 and a DSR query cannot say.
// - CTS output flow and RTS handshake are one termios flag (CRTSCTS). It
//   follows the CTS output flag, so that switching output flow off (SetNoFlow)
//   really stops output being held; RTS handshake alone leaves RTS raised.
#include "platform/serial_port.h"
#include "platform/last_error.h"
#include "platform/posix/device_write.h"
#include "platform/serial_state.h"
#include "platform/vendor_usb_device.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace qvplatform {
namespace {

// How often a receive-event wait looks again while unread input sits still.
constexpr int kRxIdleRecheckMs = 5;

bool BaudConstant(uint32_t baud, speed_t* out) {
    struct Entry { uint32_t baud; speed_t code; };
    static constexpr Entry kBauds[] = {
        {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const Entry& e : kBauds)
        if (e.baud == baud) {
            *out = e.code;
            return true;
        }
    return false;
}

using Clock = std::chrono::steady_clock;

// The failure of `call` on the device at `path` with errno: 0 for the caller to return.
int Fail(const char* call, const std::string& path) {
    SetPlatformError(call, path);
    return 0;
}

// poll reported an error condition on the descriptor: no errno to take.
int DeviceError(const char* call, const std::string& path) {
    SetPlatformError(call, path, EIO);
    return 0;
}

int NotOpen(const char* call) {
    SetPlatformErrorText(call, "", "the port is not open");
    return 0;
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

struct SerialPort::Impl : SerialState {
    int fd = -1;
    std::string path;   // the device opened, for its USB driver's requests
    int wake[2] = {-1, -1};
};

SerialPort::SerialPort() : m(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

SerialState& SerialPort::State() const { return *m; }

bool SerialPort::IsOpen() const { return m->fd >= 0; }

intptr_t SerialPort::Handle() const { return m->fd; }

// The port is opened non-blocking: write() takes what the driver's buffer
// holds and leaves the flow control to the driver.
int32_t SerialWriteNow(intptr_t handle, const void* data, int32_t n) {
    if (handle < 0 || n <= 0) return -1;
    ssize_t r = ::write(static_cast<int>(handle), data, static_cast<size_t>(n));
    if (r > 0) return static_cast<int32_t>(r);
    if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
    SetPlatformError("write", "");
    return -2;
}

int SerialPort::Open(const std::string& path) {
    if (m->fd >= 0) {
        SetPlatformErrorText("open", path, "the port is open already");
        return 0;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail("open", path);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {   // not a terminal device
        Fail("tcgetattr", path);
        ::close(fd);
        return 0;
    }
    // Not shared: refuse later openers (root is exempt by the kernel).
    ::ioctl(fd, TIOCEXCL);
    if (::pipe2(m->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        Fail("pipe2", path);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return 0;
    }
    m->fd = fd;
    m->path = path;
    m->lastRxCount = 0;
    return 1;
}

void SerialPort::Close() {
    if (m->fd >= 0) {
        ::ioctl(m->fd, TIOCNXCL);
        ::close(m->fd);
        m->fd = -1;
    }
    for (int& w : m->wake) {
        if (w >= 0) ::close(w);
        w = -1;
    }
}

void SerialPort::Wake() {
    if (m->wake[1] < 0) return;
    uint8_t b = 1;
    (void)!::write(m->wake[1], &b, 1);
}

int SerialPort::ApplyLine() {
    termios t{};
    if (::tcgetattr(m->fd, &t) != 0) return Fail("tcgetattr", m->path);
    speed_t speed;
    if (!BaudConstant(m->line.baudRate, &speed)) {
        SetPlatformErrorText("SetLine", m->path, "no such baud rate: " + std::to_string(m->line.baudRate));
        return 0;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t.c_cflag &= ~CMSPAR;
#endif
    switch (m->line.byteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default:
            SetPlatformErrorText("SetLine", m->path, "no such byte size: " + std::to_string(m->line.byteSize));
            return 0;
    }
    switch (m->line.parity) {
        case SerialParity::None: break;
        case SerialParity::Odd: t.c_cflag |= PARENB | PARODD; break;
        case SerialParity::Even: t.c_cflag |= PARENB; break;
#ifdef CMSPAR
        case SerialParity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case SerialParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
#else
        default:
            SetPlatformErrorText("SetLine", m->path, "mark and space parity are not supported");
            return 0;
#endif
    }
    if (m->line.parity != SerialParity::None && m->line.parityCheck) t.c_iflag |= INPCK;
    if (m->line.stopBits != SerialStopBits::One) t.c_cflag |= CSTOPB;
    // CRTSCTS holds output by CTS; RTS handshake alone has no termios form.
    if (m->line.outxCtsFlow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (m->line.outX) t.c_iflag |= IXON;
    if (m->line.inX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = m->line.xonChar;
    t.c_cc[VSTOP] = m->line.xoffChar;
    // Reads are timed here, not by the line discipline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // The C library compares parity and size of what the driver kept against
    // the state before, so the same request can pass on one open and fail on
    // the next. Judge every open alike: by what the driver holds afterwards.
    if (::tcsetattr(m->fd, TCSANOW, &t) != 0 && errno != EINVAL) return Fail("tcsetattr", m->path);
    termios held{};
    if (::tcgetattr(m->fd, &held) != 0) return Fail("tcgetattr", m->path);
    if (::cfgetospeed(&held) != speed || (held.c_cflag & CSTOPB) != (t.c_cflag & CSTOPB)) {
        SetPlatformErrorText("tcsetattr", m->path, "the device did not take the speed or stop bits");
        return 0;
    }
    // A driver that forces its own character format (a pty: 8 bits, no
    // parity; some USB adapters: no parity) still carries the bytes: the
    // port is used, and the caller can tell (FormatHeld).
#ifdef CMSPAR
    constexpr tcflag_t kParity = PARENB | PARODD | CMSPAR;
#else
    constexpr tcflag_t kParity = PARENB | PARODD;
#endif
    const bool parityHeld = (held.c_cflag & kParity) == (t.c_cflag & kParity) || !(t.c_cflag & PARENB);
    m->formatHeld = parityHeld && (held.c_cflag & CSIZE) == (t.c_cflag & CSIZE);
    return 1;
}

int SerialPort::SetTimeouts(const SerialTimeouts& t) {
    if (m->fd < 0) return NotOpen("SetTimeouts");
    std::lock_guard<std::mutex> g(m->lock);
    m->timeouts = t;
    return 1;
}

int SerialPort::SetBufferSizes(uint32_t, uint32_t) { return m->fd >= 0 ? 1 : NotOpen("SetBufferSizes"); }

int SerialPort::Purge(bool input, bool output) {
    if (m->fd < 0) return NotOpen("tcflush");
    int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if ((input || output) && ::tcflush(m->fd, which) != 0) return Fail("tcflush", m->path);
    if (input) m->lastRxCount = 0;
    return 1;
}

int SerialPort::ClearErrors(SerialStatus* status) {
    if (m->fd < 0) return NotOpen("ClearErrors");
    SerialStatus s;
    int32_t in = InputQueued();
    s.inQueue = in > 0 ? static_cast<uint32_t>(in) : 0;
    int out = 0;
    if (::ioctl(m->fd, TIOCOUTQ, &out) == 0 && out > 0) s.outQueue = static_cast<uint32_t>(out);
    bool dsrFlow, ctsFlow;
    {
        std::lock_guard<std::mutex> g(m->lock);
        dsrFlow = m->line.outxDsrFlow;
        ctsFlow = m->line.outxCtsFlow;
    }
    if (dsrFlow || ctsFlow) {
        int bits = 0;
        // Holds follow the modem lines; a device without them cannot say.
        if (::ioctl(m->fd, TIOCMGET, &bits) != 0) return Fail("ioctl TIOCMGET", m->path);
        s.dsrHold = dsrFlow && !(bits & TIOCM_DSR);
        s.ctsHold = ctsFlow && !(bits & TIOCM_CTS);
    }
    if (status) *status = s;
    return 1;
}

int SerialPort::SetDtr(bool on) {
    if (m->fd < 0) return NotOpen("SetDtr");
    int bit = TIOCM_DTR;
    return ::ioctl(m->fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 1 : Fail(on ? "ioctl TIOCMBIS DTR" : "ioctl TIOCMBIC DTR", m->path);
}

int SerialPort::SetRts(bool on) {
    if (m->fd < 0) return NotOpen("SetRts");
    int bit = TIOCM_RTS;
    return ::ioctl(m->fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 1 : Fail(on ? "ioctl TIOCMBIS RTS" : "ioctl TIOCMBIC RTS", m->path);
}

int32_t SerialPort::InputQueued() const {
    if (m->fd < 0) {
        NotOpen("ioctl FIONREAD");
        return -1;
    }
    int n = 0;
    if (::ioctl(m->fd, FIONREAD, &n) != 0) {
        Fail("ioctl FIONREAD", m->path);
        return -1;
    }
    return n;
}

int SerialPort::Read(void* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    if (m->fd < 0) return NotOpen("read");
    SerialTimeouts t;
    {
        std::lock_guard<std::mutex> g(m->lock);
        t = m->timeouts;
    }
    uint64_t totalMs = static_cast<uint64_t>(t.readMultiplier) * n + t.readConstant;
    auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    uint8_t* p = static_cast<uint8_t*>(buf);
    for (;;) {
        ssize_t r = ::read(m->fd, p + *got, n - *got);
        if (r > 0) {
            *got += static_cast<uint32_t>(r);
            if (*got == n) return 1;
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) return Fail("read", m->path);
        int left = RemainingMs(deadline);
        if (left == 0) return 1;
        pollfd pf{m->fd, POLLIN, 0};
        if (::poll(&pf, 1, left) < 0 && errno != EINTR) return Fail("poll", m->path);
        if (pf.revents & (POLLERR | POLLNVAL)) return DeviceError("read", m->path);
    }
}

int SerialPort::Write(const void* buf, uint32_t n, uint32_t* written, const std::atomic<int32_t>* abort) {
    *written = 0;
    if (m->fd < 0) return NotOpen("write");
    SerialTimeouts t;
    {
        std::lock_guard<std::mutex> g(m->lock);
        t = m->timeouts;
    }
    uint64_t totalMs = static_cast<uint64_t>(t.writeMultiplier) * n + t.writeConstant;
    return WriteDevice(m->fd, m->path, buf, n, totalMs, written, abort);
}

int SerialPort::SetEventMask(uint32_t mask) {
    if (m->fd < 0) return NotOpen("SetEventMask");
    m->eventMask = mask;
    ++m->maskGeneration;
    Wake();
    return 1;
}

int SerialPort::WaitEvent(uint32_t* events, const std::atomic<int32_t>* abort) {
    *events = 0;
    if (m->fd < 0) return NotOpen("WaitEvent");
    uint32_t generation = m->maskGeneration;
    for (;;) {
        if (m->maskGeneration != generation) return 1;
        if (abort && abort->load()) return 1;
        int32_t queued = InputQueued();
        if (queued < 0) return 1;
        if ((m->eventMask & kSerialEventRxChar) && queued > m->lastRxCount) {
            m->lastRxCount = queued;
            *events = kSerialEventRxChar;
            return 1;
        }
        m->lastRxCount = queued;
        // Unread input that did not grow: look again shortly instead of
        // letting poll report the same bytes over and over.
        pollfd fds[2] = {{m->wake[0], POLLIN, 0}, {m->fd, POLLIN, 0}};
        int count = queued > 0 ? 1 : 2;
        int r = ::poll(fds, count, queued > 0 ? kRxIdleRecheckMs : -1);
        if (r < 0 && errno != EINTR) return 1;
        if (fds[0].revents & POLLIN) {
            uint8_t drain[64];
            while (::read(m->wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // The device went away (a pty whose other side closed): do not
            // spin on the hang-up.
            std::this_thread::sleep_for(std::chrono::milliseconds(kRxIdleRecheckMs));
        }
    }
}

int SerialPort::DeviceControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                              uint32_t* returned) {
    if (returned) *returned = 0;
    if (m->fd < 0) return NotOpen("DeviceIoControl");
    // The driver's requests travel on its own endpoint, not on the tty.
    uint32_t error = 0;
    intptr_t h = VendorUsbOpenForSerial(m->path, &error);
    if (h == kVendorUsbInvalid) return 0;
    bool ok = VendorUsbControl(h, code, in, inLen, out, outLen, returned, &error);
    VendorUsbClose(h);
    return ok ? 1 : 0;
}

}  // namespace qvplatform

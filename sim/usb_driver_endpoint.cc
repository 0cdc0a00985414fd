/*
 * Plays the USB driver of a simulated printer, with one server for the printer and one for its
 * display under a common device directory. Plug starts both servers, and each passes its requests
 * to Handle along with its sub-device number. Printer writes go on to the printer model, printer
 * reads take its output, and control requests are answered from the state that both sub-devices
 * share. That state is guarded by m_stateLock, which is let go before any wait and before the
 * model is fed, so a slow transfer does not hold up control requests.
 */
#include "usb_driver_endpoint.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace qvsim {
namespace {

// The driver's requests (the library's names).
constexpr uint32_t kGetDriverVersion = 0x00222000;
constexpr uint32_t kGetTimeouts = 0x0022200C;
constexpr uint32_t kSetTimeouts = 0x00222010;
constexpr uint32_t kGetDeviceDescriptor = 0x00222040;
constexpr uint32_t kGetStringDescriptors = 0x00222048;
constexpr uint32_t kGetInterfaceFlags = 0x002220C0;
constexpr uint32_t kGetStatus = 0x002220C4;
constexpr uint32_t kSetFlow = 0x002220C8;
constexpr uint32_t kGetInterfaceString = 0x002220CC;
constexpr uint32_t kGetWritten = 0x00222100;
constexpr uint32_t kReset = 0x002221FC;

// These two numbers index kSubNames, m_servers and the time-outs, so the order must agree in all
// of them.
constexpr int kPrinter = 0;
constexpr int kDisplay = 1;
constexpr const char* kSubNames[2] = {"QV", "CX"};
constexpr uint16_t kLanguageUsEnglish = 0x0409;
constexpr uint8_t kStringDescriptorType = 3;
constexpr uint16_t kVendorId = 0xFFFF;   // a test device's ID, not a real vendor's
constexpr uint16_t kProductId = 0x0001;
// Caps every read wait. A host may set a time-out of 0xFFFFFFFF ms, which would otherwise hold a
// request for more than 49 days.
constexpr uint32_t kMaxReadWaitMs = 30000;

// Lowest byte first: 0x00222000 goes out as 00 20 22 00.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    // Missing bytes read as 0, so a caller that must tell a short payload from a real 0 has to
    // check the size itself.
    if (b.size() < at + 4) return 0;
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The 1, 2, 3 near the end are the string numbers of manufacturer, product and serial, the order
// in which Control builds the string block. Two-byte values go low byte first: a bcdDevice of
// 0x0102 is sent as 02 01.
std::vector<uint8_t> DeviceDescriptor(uint16_t bcdDevice) {
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64,
            static_cast<uint8_t>(kVendorId), static_cast<uint8_t>(kVendorId >> 8),
            static_cast<uint8_t>(kProductId), static_cast<uint8_t>(kProductId >> 8),
            static_cast<uint8_t>(bcdDevice), static_cast<uint8_t>(bcdDevice >> 8),
            1, 2, 3, 1};
}

std::vector<uint8_t> StringDescriptor(const std::string& s) {
    std::vector<uint8_t> d;
    // The first byte holds the whole length. 126 characters give 2 + 252 = 254, while 127 would
    // give 256 and wrap to 0. Longer text is cut.
    size_t units = std::min<size_t>(s.size(), 126);
    d.push_back(static_cast<uint8_t>(2 + 2 * units));
    d.push_back(kStringDescriptorType);
    // Each byte of the text becomes one 16-bit unit with a zero high byte: "AB" gives 06 03 41 00
    // 42 00.
    for (size_t i = 0; i < units; ++i) {
        d.push_back(static_cast<uint8_t>(s[i]));
        d.push_back(0);
    }
    return d;
}

// Base 0 takes "16" and "0x10" alike, but reads "010" as 8. Anything after the number, as in
// "12ms", makes it fail, and out is then left alone.
bool ParseNumber(const std::string& v, uint32_t* out) {
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 0);
    // The empty text needs its own test: strtoul stops at its terminator, which would otherwise
    // pass for a good 0.
    if (v.empty() || !end || *end) return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

// The language entry comes first (04 03 09 04), then the strings one after another. An empty
// string still adds its two header bytes, so the strings behind it keep their place in the order.
std::vector<uint8_t> UsbStringBlock(const std::vector<std::string>& strings) {
    std::vector<uint8_t> b = {4, kStringDescriptorType, static_cast<uint8_t>(kLanguageUsEnglish),
                              static_cast<uint8_t>(kLanguageUsEnglish >> 8)};
    for (const std::string& s : strings) {
        std::vector<uint8_t> d = StringDescriptor(s);
        b.insert(b.end(), d.begin(), d.end());
    }
    return b;
}

// Keys it does not know are passed over without an error. A bad number stops the loop, but values
// set before it stay in the state.
bool ApplyUsbProfile(const PrinterProfile& profile, UsbDriverState* state, std::string* error) {
    for (const auto& [key, value] : profile.extra) {
        uint32_t n = 0;
        if (key == "usb_manufacturer") {
            state->manufacturer = value;
        } else if (key == "usb_product") {
            state->product = value;
        } else if (key == "usb_serial") {
            state->serial = value;
        } else if (key == "usb_wl_string") {
            state->interfaceString = value;
        } else if (key == "usb_driver_version" || key == "usb_bcd_device" || key == "usb_flags" ||
                   key == "usb_status" || key == "usb_bytes_per_ms") {
            if (!ParseNumber(value, &n)) {
                if (error) *error = "bad number for " + key + ": " + value;
                return false;
            }
            if (key == "usb_driver_version") state->driverVersion = n;
            if (key == "usb_bcd_device") state->bcdDevice = static_cast<uint16_t>(n);
            if (key == "usb_flags") state->interfaceFlags = n;
            if (key == "usb_status") state->status = n;
            if (key == "usb_bytes_per_ms") state->bytesPerMs = n;
        }
    }
    return true;
}

UsbDriverEndpoint::UsbDriverEndpoint(PrinterModel& model, std::string dir, std::string name)
    : UsbEndpointWithState(model, std::move(dir), std::move(name)) {}

// Reset hooks are ended before the servers go. Both steps belong in this destructor, because the
// servers call Handle on this object and must have stopped before it is gone.
UsbDriverEndpoint::~UsbDriverEndpoint() {
    EndResetHooks();
    Unplug();
}

// A second call while plugged changes nothing. Any failure is rolled back through UnplugLocked,
// which is used because m_plugLock is already held here.
bool UsbDriverEndpoint::Plug(std::string* error) {
    std::lock_guard<std::mutex> plug(m_plugLock);
    if (m_plugged) return true;
    ::mkdir(m_dir.c_str(), 0755);
    std::string dev = DevicePath();
    ::mkdir(dev.c_str(), 0755);
    for (int sub : {kPrinter, kDisplay}) {
        // The server is stored before it is started, so that UnplugLocked also finds one whose
        // start failed. The handler captures sub by value, as the loop variable does not last.
        m_servers[sub] = std::make_unique<UsbEndpointServer>(
            [this, sub](const UsbRequest& req, const std::atomic<bool>& stop) { return Handle(sub, req, stop); });
        if (!m_servers[sub]->Start(dev + "/" + kSubNames[sub], error)) {
            UnplugLocked();
            return false;
        }
    }
    if (!m_serialPath.empty()) {
        std::string link = dev + "/serial";
        ::unlink(link.c_str());
        // symlink fails if the name exists, hence the unlink of a link left from before.
        if (::symlink(m_serialPath.c_str(), link.c_str()) != 0) {
            if (error) *error = "cannot link " + link;
            UnplugLocked();
            return false;
        }
    }
    // Set last, so a Plug that failed can be tried again.
    m_plugged = true;
    return true;
}

void UsbDriverEndpoint::UnplugLocked() {
    if (!m_servers[0] && !m_servers[1]) return;   // never plugged: nothing of ours to remove
    m_plugged = false;
    // Wakes reads and paced writes before the servers are stopped; they would otherwise sit out
    // their time, up to 30 seconds for a read.
    WakeWaiters();
    for (auto& s : m_servers) {
        // Either server may be missing when Plug failed half-way. The serial link is removed after
        // this loop and before rmdir, which only takes an empty directory.
        if (s) s->Stop();
        s.reset();
    }
    ::unlink((DevicePath() + "/serial").c_str());
    ::rmdir(DevicePath().c_str());
}

// Both servers call this, possibly at the same time, so shared state is touched only under
// m_stateLock.
UsbReply UsbDriverEndpoint::Handle(int sub, const UsbRequest& req, const std::atomic<bool>& stop) {
    UsbReply rep;
    switch (req.op) {
        case usbframe::kOpOpen: return OpenReply();
        case usbframe::kOpWrite:
            if (sub == kPrinter) return WritePrinter(req.payload, stop);
            {
                std::lock_guard<std::mutex> g(m_stateLock);
                // Display bytes pile up here in the order written and are always accepted in full;
                // the write faults and the pacing apply to the printer alone.
                m_state.displayBytes.insert(m_state.displayBytes.end(), req.payload.begin(), req.payload.end());
                m_state.lastWritten = static_cast<uint32_t>(req.payload.size());
            }
            rep.count = static_cast<uint32_t>(req.payload.size());
            return rep;
        case usbframe::kOpRead:
            if (sub == kPrinter) return ReadPrinter(req, stop);
            {
                // The display never answers: wait out the read time-out.
                const uint32_t wait = ReadWaitMs(kDisplay, req);
                // Ends early on unplug or stop. Either way the host gets an empty read without an
                // error.
                WaitWhilePlugged(std::chrono::steady_clock::now() + std::chrono::milliseconds(wait), stop);
            }
            return rep;
        case usbframe::kOpControl:
            return Control(sub, req);
        default:
            rep.error = usbframe::kErrorInvalidFunction;
            return rep;
    }
}

// Everything that depends on the state is decided in one locked block; the wait and the feeding
// follow without the lock.
UsbReply UsbDriverEndpoint::WritePrinter(const std::vector<uint8_t>& data, const std::atomic<bool>& stop) {
    UsbReply rep;
    std::chrono::steady_clock::time_point paceUntil{};
    size_t take = data.size();
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_state.writes += 1;
        // Counts down: with 2, the next two writes fail, nothing reaches the model, and the third
        // goes through.
        if (m_state.failWrites > 0) {
            m_state.failWrites -= 1;
            m_state.lastWritten = 0;
            rep.error = usbframe::kErrorGenFailure;
            return rep;
        }
        // A negative value means off, and it switches itself off after one use. With 100 and a
        // write of 512 bytes, 100 bytes are fed to the model and reported together with the
        // time-out error; with 0 none are.
        if (m_state.writeTimeoutAfter >= 0) {
            take = std::min(take, static_cast<size_t>(m_state.writeTimeoutAfter));
            m_state.writeTimeoutAfter = -1;
            rep.error = usbframe::kErrorSemTimeout;
        }
        m_state.lastWritten = static_cast<uint32_t>(take);
        if (m_state.bytesPerMs > 0 && take > 0) {
            // The bytes cross the bus one after another: this write ends
            // when the bus has carried them.
            const auto now = std::chrono::steady_clock::now();
            // An idle bus starts from now, and a busy one makes this write queue behind the
            // earlier ones. At 64 bytes per ms, 4096 bytes take 64 ms, so two such writes arriving
            // together end after 64 and 128 ms. The sum is done in 64 bits and in microseconds, so
            // that short writes do not round to nothing.
            if (m_busFreeAt < now) m_busFreeAt = now;
            m_busFreeAt += std::chrono::microseconds(static_cast<int64_t>(take) * 1000 / m_state.bytesPerMs);
            paceUntil = m_busFreeAt;
        }
    }
    // Without pacing paceUntil keeps its zero value and no wait is made. If the wait is cut short,
    // the model gets none of the bytes.
    if (paceUntil > std::chrono::steady_clock::now() && !WaitWhilePlugged(paceUntil, stop)) {
        rep.error = usbframe::kErrorGenFailure;
        rep.count = 0;
        return rep;
    }
    if (take) m_model.Feed(data.data(), take);
    rep.count = static_cast<uint32_t>(take);
    return rep;
}

uint32_t UsbDriverEndpoint::ReadWaitMs(int sub, const UsbRequest& req) {
    // arg2, when given, replaces the sub-device's read time-outs.
    std::lock_guard<std::mutex> g(m_stateLock);
    // The first time-out value counts per requested byte and the second is added once: 2 ms and
    // 500 ms for 100 bytes give 700 ms.
    return req.arg2 ? std::min(req.arg2, kMaxReadWaitMs)
                    : std::min(m_state.timeouts[sub][0] * req.arg1 + m_state.timeouts[sub][1], kMaxReadWaitMs);
}

UsbReply UsbDriverEndpoint::ReadPrinter(const UsbRequest& req, const std::atomic<bool>& stop) {
    UsbReply rep;
    const uint32_t n = req.arg1;
    const uint32_t wait = ReadWaitMs(kPrinter, req);
    // When no output is taken in time, the reply has count 0 and no error.
    if (TakeOutput(n, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait), stop, &rep.data,
                   req.peerGone))
        rep.count = static_cast<uint32_t>(rep.data.size());
    return rep;
}

UsbReply UsbDriverEndpoint::Control(int sub, const UsbRequest& req) {
    UsbReply rep;
    bool reset = false;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        UsbDriverState& s = m_state;
        // Counted ahead of the fault check, so refused and unknown codes are counted too.
        s.controlCounts[req.code] += 1;
        if (std::find(s.failingControls.begin(), s.failingControls.end(), req.code) != s.failingControls.end()) {
            rep.error = usbframe::kErrorInvalidFunction;
            return rep;
        }
        switch (req.code) {
            case kGetDriverVersion: Put32(&rep.data, s.driverVersion); break;
            case kGetTimeouts:
                // Four values, 16 bytes in all, kept separately for each sub-device.
                for (uint32_t t : s.timeouts[sub]) Put32(&rep.data, t);
                break;
            case kSetTimeouts:
                // Checked before anything is stored: Get32 would turn the missing values into
                // zeros and overwrite good time-outs.
                if (req.payload.size() < 16) {
                    rep.error = usbframe::kErrorGenFailure;
                    return rep;
                }
                for (int i = 0; i < 4; ++i) s.timeouts[sub][i] = Get32(req.payload, 4 * i);
                break;
            case kGetDeviceDescriptor: rep.data = DeviceDescriptor(s.bcdDevice); break;
            case kGetStringDescriptors:
                // A block set as a whole replaces the one built from the three strings and is sent
                // just as it is.
                rep.data = s.hasStringBlock ? s.stringBlock : UsbStringBlock({s.manufacturer, s.product, s.serial});
                break;
            case kGetInterfaceFlags: Put32(&rep.data, s.interfaceFlags); break;
            case kGetStatus: Put32(&rep.data, s.status); break;
            case kSetFlow:
                if (req.payload.size() < 2) {
                    rep.error = usbframe::kErrorGenFailure;
                    return rep;
                }
                // Low byte first: 01 02 is recorded as 0x0201.
                s.flowSets.push_back(static_cast<uint16_t>(req.payload[0] | req.payload[1] << 8));
                break;
            case kGetInterfaceString: rep.data = StringDescriptor(s.interfaceString); break;
            case kGetWritten: Put32(&rep.data, s.lastWritten); break;
            case kReset:
                s.resets += 1;
                rep.data = {0, 0, 0, 0};
                // Only noted here; the hook must not be started while m_stateLock is held.
                reset = true;
                break;
            default: rep.error = usbframe::kErrorInvalidFunction; return rep;
        }
    }
    // Never more than the host's buffer.
    if (rep.data.size() > req.arg1) rep.data.resize(req.arg1);
    // Taken after the cut: an 18-byte device descriptor asked for with a 4-byte buffer gives 4
    // bytes and count 4.
    rep.count = static_cast<uint32_t>(rep.data.size());
    if (reset) StartResetHook();
    return rep;
}

}  // namespace qvsim

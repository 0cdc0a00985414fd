/*
 * Drives a printer on a serial port through one SerialPort, m_port. SetCommSetting turns setting
 * indexes into the line record m_dcb and the time-outs; Open, or an already open port, puts them
 * on the device. Output goes out by WriteDirect or by the base's send queue and its worker, while
 * input is read from the port itself in both modes. Closing first waits in BeforeClose for output
 * to drain and records the outcome, then the base stops the workers, and CloseDevice ends with the
 * port. The remaining requests go to the open port as driver control calls.
 */
#include "transports/qvcom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/if_info.h"
#include "platform/clock.h"
#include "comm/port_name.h"
#include "transports/driver_requests.h"
#include "support/debug.h"

using qvplatform::SerialLine;
using qvplatform::SerialLineControl;
using qvplatform::SerialParity;
using qvplatform::SerialStopBits;

namespace {

constexpr uint32_t kDriverBufferSize = 4096;
constexpr int32_t kRecvBlockSize = 4096;
constexpr int32_t kFormatNoteLevel = 20;

// The fixed length of a USB device descriptor; GetPortInfo ignores a shorter answer.
constexpr uint32_t kDeviceDescriptorSize = 18;
constexpr uint32_t kStringDescriptorsSize = 512;

// BaudRate index -> bits per second; anything else is 19200.
uint32_t BaudFromIndex(int32_t index) {
    static constexpr uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    // Index 7 gives 115200; 8 or -1 falls back to 19200, the same rate as index 4.
    if (index < 0 || index > 7 || index == 4) return 19200;
    return kBauds[index];
}

SerialParity ParityFromIndex(int32_t p) {
    switch (p) {
        case 1: return SerialParity::Odd;
        case 2: return SerialParity::Even;
        case 3: return SerialParity::Mark;
        case 4: return SerialParity::Space;
        default: return SerialParity::None;
    }
}

SerialStopBits StopBitsFromIndex(int32_t s) {
    switch (s) {
        case 1: return SerialStopBits::OneAndHalf;
        case 2: return SerialStopBits::Two;
        default: return SerialStopBits::One;
    }
}

// The flow-control schemes 0..6.
struct FlowScheme {
    bool ctsOut;
    bool dsrOut;
    SerialLineControl dtr;
    bool xonXoff;
    SerialLineControl rts;
};
constexpr SerialLineControl kOn = SerialLineControl::Enable;
constexpr SerialLineControl kHs = SerialLineControl::Handshake;
// SetCommSetting indexes this table with FlowControl, so the row order is part of the setting's
// meaning. Row 2, for example, holds output on CTS and lets RTS handshake while DTR simply stays
// on.
constexpr FlowScheme kFlowSchemes[] = {
    {false, true, kHs, false, kOn},    // 0 DSR/DTR
    {false, false, kOn, false, kOn},   // 1 none
    {true, false, kOn, false, kHs},    // 2 CTS/RTS
    {false, false, kOn, true, kOn},    // 3 XON/XOFF
    {false, true, kHs, true, kOn},     // 4 DSR/DTR and XON/XOFF
    {true, true, kHs, false, kHs},     // 5 both hardware pairs
    {true, false, kOn, true, kHs},     // 6 CTS/RTS and XON/XOFF
};
constexpr uint8_t kXonChar = 0x11;
constexpr uint8_t kXoffChar = 0x13;

// The defaults of a new port: 19200 8N1, DSR output flow, DTR handshake.
SerialLine DefaultLine() { return SerialLine(); }

// "%X.%02X" of a high and a low byte.
std::string VersionText(uint32_t hi, uint32_t lo) {
    char buf[32];
    // The high part is printed at full width and only the low byte of lo is used: 0x1 and 0x10
    // give "1.10", 0x2 and 0x5 give "2.05".
    std::snprintf(buf, sizeof buf, "%X.%02X", hi, lo & 0xFF);
    return buf;
}

// A string descriptor's UTF-16 characters, each taken as its low byte.
std::string DescriptorText(const uint8_t* d, uint32_t len) {
    std::string s;
    // Starts past the length and type bytes, and drops an odd last byte. A length of 6 gives d[2]
    // and d[4]; a length of 5 gives d[2] alone.
    for (uint32_t i = 2; i + 1 < len; i += 2) s += static_cast<char>(d[i]);
    return s;
}

}  // namespace

TQVCOM::TQVCOM(int32_t index) : TThreadedTransport(index, IF_COM, false), m_dcb(DefaultLine()) {}

// Close has to run here, while m_port and this class's BeforeClose and CloseDevice still exist;
// from a base destructor the virtual calls would no longer reach them.
TQVCOM::~TQVCOM() { Close(); }

// An open port answers 1 and is left as it is. On failure the answer is 0 with the port closed and
// hPort invalid, so a later Open starts afresh.
int32_t TQVCOM::Open() {
    if (GetIsOpen()) return 1;
    // nPortNo counts from 0: 0 is "COM1". A szDevicePath bypasses the device map, and the name
    // then serves only messages.
    const std::string name = "COM" + std::to_string(nPortNo + 1);
    std::string path = szDevicePath.empty() ? ResolvePortTarget(name) : szDevicePath;
    // With an empty path m_port.Open is not tried, so the error is set here before Fail reports
    // it.
    if (path.empty()) qvplatform::SetPlatformErrorMissing("open", name);
    if (path.empty() || !m_port.Open(path)) {
        Fail();
        return 0;
    }
    // GetIsOpen judges by hPort alone, so the failure branch below must reset it as well as close
    // the port.
    hPort = m_port.Handle();
    if (!m_port.SetLine(m_dcb) || !m_port.SetBufferSizes(kDriverBufferSize, kDriverBufferSize) ||
        !m_port.Purge(true, true) || !m_port.SetTimeouts(m_timeouts)) {
        Fail();
        m_port.Close();
        hPort = QV_INVALID_HANDLE;
        return 0;
    }
    // Every open is judged alike: a port that cannot keep the parity or data
    // bits is used in its own format, and the log says so each time.
    if (!m_port.FormatHeld() && pDebug)
        pDebug->Print(kFormatNoteLevel, "  %s: %s (%s) does not keep the parity or data bits asked for: the line runs as the device has it\n",
                      KindName(), name.c_str(), path.c_str());
    // The workers use m_port from their first moment, so they start only once the line, buffers
    // and time-outs are set. The send channel is prepared before the sender that works on it
    // exists. Synchronous mode has no workers.
    if (!bSynchro) {
        SendChannel().PrepareForOpen();
        pSendThread = new TComSendThread(this, &m_port, &SendChannel());
        pSendThread->Resume();
        pRecvThread = new TComRecvThread(this, &m_port);
        pRecvThread->Resume();
    }
    // A pty has no modem lines; the port works without them.
    m_port.SetDtr(true);
    m_port.SetRts(true);
    return 1;
}

// Answers 1 only when the port took the whole block. A time-out after 60 of 100 bytes leaves 60 in
// *pWritten and answers 0; Fail is called only when the port call itself fails.
int32_t TQVCOM::WriteDirect(const void* pData, int32_t nLen, int32_t* pWritten) {
    uint32_t written = 0;
    if (!m_port.Write(pData, static_cast<uint32_t>(nLen), &written)) Fail();
    m_port.ClearErrors(nullptr);
    if (pWritten) *pWritten = static_cast<int32_t>(written);
    return static_cast<int32_t>(written) == nLen ? 1 : 0;
}

// Both modes end the same way here: a read bounded by the time-outs.
int32_t TQVCOM::ReadDirect(void* pBuf, int32_t nLen, int32_t* pRead) {
    m_port.ClearErrors(nullptr);
    uint32_t got = 0;
    // A short read is not a failure of the port, but it still answers 0: with 3 of 10 bytes
    // arrived, *pRead is 3 and the result 0. The count has to be looked at whatever the result.
    int ok = m_port.Read(pBuf, static_cast<uint32_t>(nLen), &got);
    if (!ok) Fail();
    m_port.ClearErrors(nullptr);
    if (pRead) *pRead = static_cast<int32_t>(got);
    return ok && static_cast<int32_t>(got) == nLen ? 1 : 0;
}

void TQVCOM::BeforeClose() {
    // A purge of the output drops what the driver has not sent yet: the
    // tail of a job the caller was told had been taken.
    CloseOutcome out;
    // Queued (the sender goes on writing meanwhile) and in the driver.
    auto held = [this] {
        qvplatform::SerialStatus st;
        const int64_t driver = m_port.ClearErrors(&st) ? st.outQueue : 0;
        return driver + (SendChannel().Broken() ? 0 : GetSendPending());
    };
    uint64_t lastProgress = qvplatform::SteadyMillis();
    int64_t left = held();
    while (left > 0 && qvplatform::SteadyMillis() - lastProgress < kDrainIdleMs) {
        // About the time the line needs for what is left, in short looks.
        const uint64_t lineMs = static_cast<uint64_t>(left) * 10000 / std::max<uint32_t>(m_dcb.baudRate, 1);
        qvplatform::SleepMs(static_cast<uint32_t>(std::clamp<uint64_t>(lineMs, 1, 50)));
        const int64_t now = held();
        // Only a shrinking total restarts the idle limit. A long job may therefore drain for much
        // longer than kDrainIdleMs, while a printer that holds everything back ends the wait after
        // that time.
        if (now < left) lastProgress = qvplatform::SteadyMillis();
        left = now;
    }
    // Read again after the loop: left may omit the queue of a broken sender, and the sender may
    // have moved bytes since the last look.
    const int64_t unsent = GetSendPending();
    qvplatform::SerialStatus last;
    const int64_t inDriver = m_port.ClearErrors(&last) ? last.outQueue : 0;
    out.written = SendChannel().DeviceBytes();
    out.arrived = std::max<int64_t>(0, out.written - inDriver - unsent);
    if (left > 0 || unsent > 0) {
        out.clean = false;
        // The larger of the two figures is told, so a broken sender with 500 bytes queued and an
        // empty driver reports 500, not 0.
        out.reason = "closed with " + std::to_string(std::max(left, unsent)) +
                     " bytes the printer had not taken (it held them back for " + std::to_string(kDrainIdleMs) +
                     " ms); they were dropped";
        Fail(out.reason);
    }
    {
        // Locked because LastCloseOutcome may be called from another thread; the record stays
        // readable once the port is closed.
        std::lock_guard<std::mutex> g(m_outcomeLock);
        m_lastClose = out;
    }
    m_port.ClearErrors(nullptr);
    m_port.SetDtr(false);
    m_port.SetRts(false);
    // This override replaces the base's ClearRecv and ClearSend: the purge covers input too, and
    // the send queue still needs its own clearing.
    m_port.Purge(true, true);
    ClearSend();
}

// The watcher waits inside the port, where the base's plain resume would not reach it.
void TQVCOM::WakeReceiver(TCommThread&) { m_port.SetEventMask(0); }

// Both workers hold a pointer to m_port, so they must be gone before it closes.
int32_t TQVCOM::CloseDevice() { return ReleaseThreadsThenClose(m_port); }

TQVLNK::CloseOutcome TQVCOM::LastCloseOutcome() const {
    std::lock_guard<std::mutex> g(m_outcomeLock);
    return m_lastClose;
}

int32_t TQVCOM::ResetDevice() {
    uint8_t in[4] = {0, 0, 0, 0};
    uint8_t out[4] = {0, 0, 0, 0};
    uint32_t got = 0;
    if (m_port.DeviceControl(IOCTL_PRN_RESET, in, sizeof in, out, sizeof out, &got)) return 1;
    Fail();
    return 0;
}

// The answer is 0 whatever was found; the results are in the fields. pInfo must point to a
// USB_IF_INFO, since the cast cannot check it. A version or name whose request fails keeps the
// value it had.
int32_t TQVCOM::GetPortInfo(void* pInfo) {
    if (!pInfo) return 0;
    USB_IF_INFO& info = *static_cast<USB_IF_INFO*>(pInfo);
    uint32_t got = 0;

    uint8_t dev[kDeviceDescriptorSize] = {};
    if (m_port.DeviceControl(IOCTL_PRN_GET_DEVICE_DESCRIPTOR, nullptr, 0, dev, sizeof dev, &got) &&
        got >= kDeviceDescriptorSize) {
        // Bytes 12 and 13 hold the device release, low byte first: 0x10, 0x01 make 0x0110, told as
        // "1.10".
        uint32_t release = dev[12] | (static_cast<uint32_t>(dev[13]) << 8);
        info.szUSBProductVersion = VersionText(release >> 8, release & 0xFF);
    }

    uint8_t ver[4] = {};
    if (m_port.DeviceControl(IOCTL_PRN_GET_DRIVER_VERSION, nullptr, 0, ver, sizeof ver, &got) && got >= 4) {
        // Low byte first again, but everything above the lowest byte goes before the point: 05 02
        // 00 00 gives "2.05".
        uint32_t v = ver[0] | (ver[1] << 8) | (ver[2] << 16) | (static_cast<uint32_t>(ver[3]) << 24);
        info.szUSBDriverVersion = VersionText(v >> 8, v & 0xFF);
    }

    uint8_t strings[kStringDescriptorsSize] = {};
    if (m_port.DeviceControl(IOCTL_PRN_GET_STRING_DESCRIPTORS, nullptr, 0, strings, sizeof strings, &got)) {
        // Keeps the walk below inside the buffer whatever count the driver reports.
        if (got > sizeof strings) got = sizeof strings;
        uint32_t pos = 0;
        // Skip the first; of the next three the second is the product name
        // and the third the serial number.
        for (int index = 0; index < 4 && pos + 2 <= got; ++index) {
            uint32_t len = strings[pos];
            // A length below 2 cannot cover the descriptor's own header, and 0 would keep pos in
            // place; a descriptor running past the received bytes is not read either.
            if (len < 2 || pos + len > got) break;
            if (index == 2) info.szUSBProductName = DescriptorText(strings + pos, len);
            if (index == 3) info.szUSBSerialNumber = DescriptorText(strings + pos, len);
            pos += len;
        }
        uint8_t wl[256] = {};
        if (m_port.DeviceControl(IOCTL_PRN_GET_INTERFACE_STRING, nullptr, 0, wl, sizeof wl, &got) && got >= 2) {
            uint32_t len = wl[0];
            // The descriptor's own length byte may claim more than arrived.
            if (len > got) len = got;
            info.szUSBWLString = DescriptorText(wl, len);
        }
    }

    info.IsExFlow = 0;
    uint8_t st[4] = {};
    if (m_port.DeviceControl(IOCTL_PRN_GET_INTERFACE_FLAGS, nullptr, 0, st, sizeof st, &got) && got >= 4) {
        uint32_t s = st[0] | (st[1] << 8) | (st[2] << 16) | (static_cast<uint32_t>(st[3]) << 24);
        info.IsExFlow = (s & 0x02) ? 1 : 0;
        bool b2 = s & 0x04, b3 = s & 0x08, b4 = s & 0x10;
        // Bits 2 and 3 count only when exactly one is set, and bit 4 only when both are clear:
        // 0x04 gives 1, 0x08 gives 2, 0x10 gives 3, 0x0C gives 0.
        info.ISOnBord = (b2 && !b3) ? 1 : (b3 && !b2) ? 2 : (!b2 && !b3 && b4) ? 3 : 0;
    }
    return 0;
}

// 1 when output may flow, 0 while it is held waiting for DSR, -1 when unknown. Asking a closed
// port is not recorded as a failure.
int32_t TQVCOM::GetIsOnLine() {
    qvplatform::SerialStatus st;
    // Closed, or output flow by a modem line the port cannot read: unknown.
    if (!m_port.ClearErrors(&st)) {
        if (GetIsOpen()) Fail();
        return -1;
    }
    return st.dsrHold ? 0 : 1;
}

int32_t TQVCOM::SetCommSetting(const COMM_SETTING* pSetting) {
    if (!pSetting) return 0;
    // Used by the next Open only; a port already open stays on its device and just takes the new
    // line and time-outs.
    nPortNo = pSetting->ComPort;
    m_dcb.baudRate = BaudFromIndex(pSetting->BaudRate);
    m_dcb.parity = ParityFromIndex(pSetting->Parity);
    m_dcb.stopBits = StopBitsFromIndex(pSetting->StopBit);
    m_dcb.byteSize = static_cast<uint8_t>(pSetting->ByteSize & 0xFF);
    // An index outside the table leaves the flow control of the previous setting in force.
    if (pSetting->FlowControl >= 0 && pSetting->FlowControl <= 6) {
        const FlowScheme& f = kFlowSchemes[pSetting->FlowControl];
        m_dcb.outxCtsFlow = f.ctsOut;
        m_dcb.outxDsrFlow = f.dsrOut;
        m_dcb.dtrControl = f.dtr;
        m_dcb.outX = f.xonXoff;
        m_dcb.inX = f.xonXoff;
        m_dcb.rtsControl = f.rts;
        m_dcb.dsrSensitivity = false;
        m_dcb.xonChar = kXonChar;
        m_dcb.xoffChar = kXoffChar;
    }
    TakeTimeouts(*pSetting, &m_timeouts);
    // Runs for an open port only. Unlike Open it does not purge or resize the buffers; the modem
    // lines are raised again after the new line settings.
    return ApplySetting(*pSetting, [this] {
        if (!m_port.SetLine(m_dcb) || !m_port.SetTimeouts(m_timeouts)) return false;
        m_port.SetDtr(true);
        m_port.SetRts(true);
        return true;
    });
}

int32_t TQVCOM::GetRecvCount() {
    int32_t n = m_port.InputQueued();
    return n < 0 ? 0 : n;
}

void TQVCOM::ClearRecv() {
    if (GetIsOpen()) m_port.Purge(true, false);
}

int32_t TQVCOM::GetRecvBlockSize() { return kRecvBlockSize; }

// Checks the range but stores nothing: reads go to the port in the caller's own length, and
// GetRecvBlockSize goes on answering 4096.
int32_t TQVCOM::SetRecvBlockSize(int32_t n) { return (n >= 1 && n <= QV_MAX_RECV_BLOCK) ? 1 : 0; }

int32_t TQVCOM::SetNoFlow(int32_t bNoFlow) {
    if (!GetIsOpen()) return 0;
    // Starts from the port's present line so that only the four flow flags below change. m_dcb is
    // left alone, which is what lets a zero bNoFlow restore the flags, and also means the next
    // SetCommSetting or Open brings them back.
    SerialLine line;
    if (!m_port.GetLine(&line)) {
        Fail();
        return 0;
    }
    if (bNoFlow) {
        line.outxCtsFlow = false;
        line.outxDsrFlow = false;
        line.outX = false;
        line.dsrSensitivity = false;
    } else {
        line.outxCtsFlow = m_dcb.outxCtsFlow;
        line.outxDsrFlow = m_dcb.outxDsrFlow;
        line.outX = m_dcb.outX;
        line.dsrSensitivity = m_dcb.dsrSensitivity;
    }
    if (m_port.SetLine(line)) return 1;
    Fail();
    return 0;
}

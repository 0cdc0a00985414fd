#include "transports/qvusb.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/if_info.h"
#include "comm/classic_ports.h"
#include "comm/recv_channel.h"
#include "comm/send_channel.h"
#include "platform/clock.h"
#include "platform/device_interfaces.h"
#include "platform/event_pump.h"
#include "platform/last_error.h"
#include "platform/vendor_usb_device.h"

namespace {

constexpr const char* kPrinterNameFormat = "\\\\.\\QVUSB%03d\\QV";
constexpr const char* kDisplayNameFormat = "\\\\.\\QVUSB%03d\\CX";
constexpr const char* kPrinterSuffix = "\\QV";
constexpr const char* kDisplaySuffix = "\\CX";
constexpr uint32_t kTimeoutBlockSize = 16;
constexpr uint32_t kDeviceDescriptorSize = 18;
// Offset of the two-byte device release number in the standard USB device descriptor, low byte
// first.
constexpr int kBcdDeviceAt = 12;
constexpr uint32_t kStringBlockSize = 1024;
constexpr uint32_t kInterfaceStringSize = 512;
constexpr uint32_t kResetBufferSize = 4;
constexpr uint32_t kOnLineStatusSize = 2;
constexpr uint32_t kStatusSize = 4;
constexpr uint32_t kFlagExFlow = 0x02;
constexpr uint32_t kOnBoardBits = 0x7C;   // 0x40, 0x20, 0x10, 0x08, 0x04

// ISOnBord by the five bits 0x40..0x04 of the flag word; every other
// pattern gives 0. (Code 3 has no bit pattern here, so it never appears.)
struct OnBoardRow {
    uint32_t bits;
    int32_t code;
};
constexpr OnBoardRow kOnBoardTable[] = {
    {0x04, 1},
    {0x08, 2},
    {0x24, 4},
    {0x40, 5},
};

std::string Format(const char* fmt, int32_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

// Puts the value together byte by byte, so the result does not depend on the host's byte order or
// on alignment.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The error code is dropped here; Open reads the platform's last error when it needs the reason.
intptr_t OpenSub(const std::string& name) {
    uint32_t error = 0;
    return qvplatform::VendorUsbOpen(name, &error);
}

bool Control(intptr_t h, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
             uint32_t* returned = nullptr) {
    return qvplatform::VendorUsbControl(h, code, in, inLen, out, outLen, returned, nullptr);
}

// The text of one string descriptor: the low bytes of its UTF-16 units.
std::string DescriptorText(const uint8_t* d, int32_t units) {
    // Text starts after the descriptor's length and type bytes. Up to byte 2 * units of d is read
    // without a check, so the caller must have limited units to what the driver returned.
    std::string s;
    for (int32_t k = 0; k < units; ++k) s.push_back(static_cast<char>(d[2 + 2 * k]));
    return s;
}

}  // namespace


namespace {

void InstallUsbHandler() {
    qvplatform::EventPumpSetHandler(qvplatform::EventTarget::Usb, [](const qvplatform::PumpEvent& ev) {
        TQVUSB::UsbWndProc(ev.message, ev.wParam, ev.lParam);
    });
}

}  // namespace

TQVUSB::TQVUSB(int32_t index) : TThreadedTransport(index, IF_USB, true) {
    SendChannel().SetBlockSize(kDefaultSendBlock);
    RecvChannel().SetBlockSize(kDefaultRecvBlock);
    InstallUsbHandler();
}

TQVUSB::~TQVUSB() {
    Close();
    qvplatform::EventPumpSetHandler(qvplatform::EventTarget::Usb, nullptr);
}

// The handler does not take from the message which device went away, so every USB transport is
// asked for its status and only those that fail to answer are closed. Other printers on the same
// computer stay open.
int32_t TQVUSB::UsbWndProc(uint32_t message, intptr_t wParam, intptr_t lParam) {
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEREMOVECOMPLETE) {
        for (int32_t i = 0; i < MAX_PORT; ++i) {
            TQVLNK* p = g_PortTable[i];
            if (!p || p->nInterface != IF_USB) continue;
            TQVUSB* usb = dynamic_cast<TQVUSB*>(p);
            if (usb && !usb->QueryStatus(nullptr)) {
                usb->Fail();
                usb->Close();
            }
        }
    }
    return 0;
}

// Also serves as the test for a device that is still there, in which case pStatus may be null. The
// status word is written only on success.
int32_t TQVUSB::QueryStatus(uint32_t* pStatus) {
    uint8_t s[kStatusSize] = {};
    uint32_t got = 0;
    if (!Control(hPort.load(), IOCTL_PRN_GET_STATUS, nullptr, 0, s, sizeof s, &got)) return 0;
    if (pStatus) *pStatus = Le32(s);
    return 1;
}

// The driver block holds four 32-bit words, low byte first: read multiplier, read constant, write
// multiplier, write constant. A constant of 2000 (0x7D0) becomes the bytes D0 07 00 00.
int32_t TQVUSB::ApplyTimeouts(intptr_t h) {
    const uint32_t words[4] = {nReadMultiplier.load(), nReadConstant.load(), nWriteMultiplier.load(),
                               nWriteConstant.load()};
    uint8_t block[kTimeoutBlockSize];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) block[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    return Control(h, IOCTL_PRN_SET_TIMEOUTS, block, sizeof block, nullptr, 0) ? 1 : 0;
}

void TQVUSB::CloseHandles() {
    qvplatform::VendorUsbClose(hPrinter);
    qvplatform::VendorUsbClose(hDisplay);
    hPrinter = QV_INVALID_HANDLE;
    hDisplay = QV_INVALID_HANDLE;
    // hPort is only a copy of one of the two handles, so it is reset and not closed a second time.
    hPort = QV_INVALID_HANDLE;
}

// The receiver is given its new handle before its read on the old one is cancelled; the other way
// round it could wake and start another read on the old handle. If the handle is unchanged, a read
// in progress is left alone.
void TQVUSB::RetargetThreads(intptr_t h) {
    if (pSendThread) pSendThread->SetHandle(h);
    if (pRecvThread) {
        const intptr_t old = pRecvThread->Handle();
        pRecvThread->SetHandle(h);
        // A receiver waiting on the other sub-device reads from the new one next.
        if (old != h) qvplatform::VendorUsbCancelReads(old);
    }
}

int32_t TQVUSB::SetCommSetting(const COMM_SETTING* p) {
    if (!p) return 0;
    // A port number at or above kMaxPortNo becomes 0 and is not refused.
    nPortNo = p->UsbPort < kMaxPortNo ? p->UsbPort : 0;
    const int32_t d = p->UsbDevice == 1 ? 1 : 0;
    // Without an open printer handle, only the choice is noted for Open. Otherwise the active port
    // changes at once, and asking for a display that is not open falls back to the printer.
    if (hPrinter == QV_INVALID_HANDLE) {
        bDisplay = d;
    } else if (d == 1 && hDisplay != QV_INVALID_HANDLE) {
        bDisplay = 1;
        hPort = hDisplay;
        RetargetThreads(hDisplay);
    } else {
        bDisplay = 0;
        hPort = hPrinter;
        RetargetThreads(hPrinter);
    }
    // UsbDevice 0 selects the printer, 1 the display, and other values both. Open uses this mode
    // to decide which sub-devices to open, so a change does not open or close one here.
    nDeviceMode = p->UsbDevice == 0 ? kModePrinter : p->UsbDevice == 1 ? kModeDisplay : kModeBoth;
    nReadMultiplier = p->ReadTimeoutMultiplier;
    nReadConstant = p->ReadTimeoutConstant;
    nWriteMultiplier = p->WriteTimeoutMultiplier;
    nWriteConstant = p->WriteTimeoutConstant;
    // The callback sends the time-outs stored just above to the handles, leaving the display out
    // if it is not open.
    return ApplySetting(*p, [this] {
        return ApplyTimeouts(hPrinter) && (hDisplay == QV_INVALID_HANDLE || ApplyTimeouts(hDisplay));
    });
}

int32_t TQVUSB::Open() {
    if (GetIsOpen()) return 1;
    InstallUsbHandler();   // the pump may have been set up again since construction
    std::string printerName = Format(kPrinterNameFormat, nPortNo);
    std::string displayName = Format(kDisplayNameFormat, nPortNo);
    const bool wantPrinter = nDeviceMode == kModeBoth || nDeviceMode == kModePrinter;
    const bool wantDisplay = nDeviceMode == kModeBoth || nDeviceMode == kModeDisplay;
    if (wantPrinter) hPrinter = OpenSub(printerName);
    if (wantDisplay) hDisplay = OpenSub(displayName);

    bool bListed = false;
    if (hPrinter == QV_INVALID_HANDLE) {
        // Not under its usual name: take the driver's device list at our index.
        const qvplatform::PlatformError byName = qvplatform::LastPlatformError();
        std::vector<std::string> list = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::VendorUsb);
        if (nPortNo < 0 || nPortNo >= static_cast<int32_t>(list.size())) {
            qvplatform::RestorePlatformError(byName);
            Fail();   // why the usual name did not open
            CloseHandles();   // a display opened by name is not kept behind a failed Open
            return 0;
        }
        printerName = list[nPortNo] + kPrinterSuffix;
        displayName = list[nPortNo] + kDisplaySuffix;
        bListed = true;
        // Reopen both from the listed path; close the first tries so none leaks.
        qvplatform::VendorUsbClose(hDisplay);
        hDisplay = QV_INVALID_HANDLE;
        if (wantPrinter) hPrinter = OpenSub(printerName);
        if (wantDisplay) hDisplay = OpenSub(displayName);
    }
    if (nDeviceMode == kModeDisplay) bDisplay = 1;
    const intptr_t port = bDisplay ? hDisplay : hPrinter;
    if (port == QV_INVALID_HANDLE) {
        Fail();
        CloseHandles();
        return bListed ? kOpenListedBusy : 0;
    }
    if ((wantPrinter && !ApplyTimeouts(hPrinter)) ||
        (wantDisplay && hDisplay != QV_INVALID_HANDLE && !ApplyTimeouts(hDisplay))) {
        Fail();
        CloseHandles();
        return 0;
    }
    hPort = port;
    if (!bSynchro) {
        SendChannel().PrepareForOpen();
        RecvChannel().PrepareForOpen();
        USB_SEND_SOURCE source;
        source.pWriteMultiplier = &nWriteMultiplier;
        source.pWriteConstant = &nWriteConstant;
        source.requestHandle = [this] { return GetHandle(); };
        pSendThread = new TUsbSendThread(this, std::move(source), port, &SendChannel());
        pSendThread->Resume();
        pRecvThread = new TUsbRecvThread(this, port, &RecvChannel());
        pRecvThread->Resume();
    }
    return 1;
}

int32_t TQVUSB::WriteDirect(const void* pData, int32_t nLen, int32_t* pWritten) {
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    const uint32_t start = qvplatform::TickCount();
    // Limits the retries of the whole block, not one attempt: multiplier 2, 500 bytes and constant
    // 1000 give 2000. It is looked at only after a failed attempt and its pause, so at least one
    // attempt is made.
    const uint32_t limit = nWriteMultiplier.load() * static_cast<uint32_t>(nLen) + nWriteConstant.load();
    uint32_t done = 0;
    const uint32_t total = static_cast<uint32_t>(nLen);
    // Each retry sends only what is left, from p + done. A successful call ends the loop even if
    // it moved less than asked, and the comparison after the loop then turns the short count into
    // a failure.
    for (;;) {
        uint32_t w = 0;
        uint32_t error = 0;
        if (qvplatform::VendorUsbWrite(hPort.load(), p + done, total - done, &w, &error)) {
            done += w;
            break;
        }
        if (error == qvplatform::kUsbErrorSemTimeout) {
            // The driver's count of what it moved stands for this attempt.
            uint8_t c[4] = {};
            uint32_t got = 0;
            // Capped at what was still to be sent, so done cannot pass total. If the driver gives
            // no count, this attempt adds nothing.
            if (Control(hPort.load(), IOCTL_PRN_GET_WRITTEN, nullptr, 0, c, sizeof c, &got) && got >= sizeof c)
                done += std::min(Le32(c), total - done);
            break;
        }
        done += w;
        // A device that went away does not come back under this handle:
        // waiting out the write time-out would only delay the caller.
        if (done >= total || DeviceGone(error)) break;
        qvplatform::SleepMs(kWriteRetryMs);
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        if (static_cast<uint32_t>(qvplatform::TickCount() - start) >= limit) break;
    }
    if (done != total) Fail();
    if (pWritten) *pWritten = static_cast<int32_t>(done);
    return done == total ? 1 : 0;
}

int32_t TQVUSB::ReadDirect(void* pBuf, int32_t nLen, int32_t* pRead) {
    uint32_t got = 0;
    uint32_t error = 0;
    if (!qvplatform::VendorUsbRead(hPort.load(), pBuf, static_cast<uint32_t>(nLen), &got, &error)) Fail();
    if (pRead) *pRead = static_cast<int32_t>(got);
    // A short read returns 0 although *pRead holds a valid count, so callers must look at the
    // count as well as the result.
    return got == static_cast<uint32_t>(nLen) ? 1 : 0;
}

int32_t TQVUSB::CloseIdle() {
    CloseHandles();
    return 1;
}

void TQVUSB::WakeReceiver(TCommThread& receiver) {
    receiver.Resume();
    qvplatform::VendorUsbCancelReads(pRecvThread->Handle());
}

int32_t TQVUSB::CloseDevice() {
    CloseHandles();
    ReleaseThreads();
    return 1;
}

int32_t TQVUSB::ResetDevice() {
    uint8_t in[kResetBufferSize] = {};
    uint8_t out[kResetBufferSize] = {};
    if (Control(hPort.load(), IOCTL_PRN_RESET, in, sizeof in, out, sizeof out)) return 1;
    Fail();
    return 0;
}

// Both parts print as hexadecimal, which shows binary-coded decimal digits as they are: hi 2 and
// lo 0x05 give "2.05".
void TQVUSB::FormatVersion(uint32_t hi, uint32_t lo, std::string* out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%X.%02X", hi, lo);
    *out = buf;
}

// The whole masked pattern must match a row, not just one bit. Flags 0x26 mask to 0x24 and give 4,
// while 0x0C has two bits that are known singly but no row together, and gives 0.
int32_t TQVUSB::OnBoardCode(uint32_t flags) {
    const uint32_t bits = flags & kOnBoardBits;
    for (const OnBoardRow& row : kOnBoardTable)
        if (row.bits == bits) return row.code;
    return 0;
}

// The block holds string descriptors back to back, each beginning with its length in bytes. The
// first is skipped, the next is read past, and the two after it are the product name and the
// serial number. With lengths 4, 6, 10 and 10 in 30 returned bytes, the product starts at 10 and
// the serial at 20, with 4 characters each.
void TQVUSB::WalkStrings(const uint8_t* b, int32_t returned, USB_IF_INFO* info) {
    info->szUSBProductName.clear();
    info->szUSBSerialNumber.clear();
    if (returned < 1) return;
    int32_t off = b[0];
    int32_t r = returned - b[0];
    for (int i = 0; i < 3 && r > 0; ++i) {
        if (off >= returned) break;
        const int32_t len = b[off];
        r -= len;
        // A negative remainder means that the descriptor runs past the returned bytes, so its text
        // must not be read. A length below 2 has no room for the header, and a length of 0 would
        // keep the walk on the same spot.
        if (r < 0 || len < 2) break;
        const std::string text = DescriptorText(b + off, len / 2 - 1);
        if (i == 1) info->szUSBProductName = text;
        if (i == 2) info->szUSBSerialNumber = text;
        off += len;
    }
}

std::string TQVUSB::InterfaceStringText(const uint8_t* b, int32_t returned) {
    if (returned < 2) return std::string();
    // Never past what the driver returned.
    int32_t units = b[0] / 2 - 1;
    // A descriptor that claims 34 bytes has 16 characters, but if only 20 bytes came back, 9 of
    // them fit and 9 are returned.
    const int32_t fit = (returned - 2) / 2;
    if (units > fit) units = fit;
    return units > 0 ? DescriptorText(b, units) : std::string();
}

// Collects each item with a request of its own, and one that fails does not stop the others. The
// result is 0 in every case, so it says nothing about success; a text that could not be read is
// left empty.
int32_t TQVUSB::GetPortInfo(void* pInfo) {
    if (!pInfo) return 0;
    USB_IF_INFO* info = static_cast<USB_IF_INFO*>(pInfo);
    const intptr_t h = hPort.load();

    info->szUSBProductVersion.clear();
    uint8_t desc[kDeviceDescriptorSize] = {};
    uint32_t got = 0;
    // Both bytes of the release number must have arrived, which takes at least 14 bytes.
    if (GetIsOpen() && Control(h, IOCTL_PRN_GET_DEVICE_DESCRIPTOR, nullptr, 0, desc, sizeof desc, &got) &&
        got >= kBcdDeviceAt + 2)
        FormatVersion(desc[kBcdDeviceAt + 1], desc[kBcdDeviceAt], &info->szUSBProductVersion);

    info->szUSBDriverVersion.clear();
    uint8_t v[4] = {};
    if (Control(h, IOCTL_PRN_GET_DRIVER_VERSION, nullptr, 0, v, sizeof v, &got) && got >= sizeof v) {
        const uint32_t word = Le32(v);
        // A version word of 0x0123 splits into 1 and 0x23 and reads "1.23".
        FormatVersion(word >> 8, word & 0xFF, &info->szUSBDriverVersion);
    }

    std::vector<uint8_t> strings(kStringBlockSize, 0);
    if (Control(h, IOCTL_PRN_GET_STRING_DESCRIPTORS, nullptr, 0, strings.data(), kStringBlockSize, &got))
        WalkStrings(strings.data(), static_cast<int32_t>(got), info);
    else
        WalkStrings(strings.data(), 0, info);

    info->szUSBWLString.clear();
    std::vector<uint8_t> wl(kInterfaceStringSize, 0);
    if (Control(h, IOCTL_PRN_GET_INTERFACE_STRING, nullptr, 0, wl.data(), kInterfaceStringSize, &got))
        info->szUSBWLString = InterfaceStringText(wl.data(), static_cast<int32_t>(got));

    info->IsExFlow = 0;
    uint8_t f[4] = {};
    if (Control(h, IOCTL_PRN_GET_INTERFACE_FLAGS, nullptr, 0, f, sizeof f, &got) && got >= sizeof f) {
        const uint32_t flags = Le32(f);
        info->IsExFlow = (flags & kFlagExFlow) ? 1 : 0;
        info->ISOnBord = OnBoardCode(flags);
    }
    return 0;
}

// Three answers: 1 for on line, 0 for off line or not open, and -1 when an open device does not
// answer the status request.
int32_t TQVUSB::GetIsOnLine() {
    if (!GetIsOpen()) return 0;
    uint8_t s[kOnLineStatusSize] = {};
    uint32_t got = 0;
    if (!Control(hPort.load(), IOCTL_PRN_GET_STATUS, nullptr, 0, s, sizeof s, &got)) {
        Fail();
        return -1;
    }
    return (s[0] & kStatusOffline) ? 0 : 1;
}

// Ignoring flow control takes one request. Going back to normal repeats the request until the
// status no longer shows the flow as held, with a pause after each pass; if it is still held after
// kNoFlowPasses, the result is 0 without a call to Fail.
int32_t TQVUSB::SetNoFlow(int32_t bNoFlow) {
    if (!GetIsOpen()) return 0;
    const intptr_t h = hPort.load();
    if (bNoFlow) {
        const uint8_t v[2] = {static_cast<uint8_t>(kFlowIgnore), 0};
        if (Control(h, IOCTL_PRN_SET_FLOW, v, sizeof v, nullptr, 0)) return 1;
        Fail();
        return 0;
    }
    const uint8_t v[2] = {static_cast<uint8_t>(kFlowNormal), 0};
    for (int32_t pass = 0; pass < kNoFlowPasses; ++pass) {
        uint8_t s[kStatusSize] = {};
        uint32_t got = 0;
        if (!Control(h, IOCTL_PRN_SET_FLOW, v, sizeof v, nullptr, 0) ||
            !Control(h, IOCTL_PRN_GET_STATUS, nullptr, 0, s, sizeof s, &got)) {
            Fail();
            return 0;
        }
        if (!(Le32(s) & kStatusFlowHeld)) return 1;
        qvplatform::SleepMs(kNoFlowPassMs);
    }
    return 0;
}

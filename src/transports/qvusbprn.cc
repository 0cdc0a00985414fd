/*
 * Drives a USB printer by bulk writes and reads plus small vendor requests, all on the handle kept
 * in the TUsbPrnPort object, whose value alone says whether the port is open. SetCommSetting
 * stores the port number and write time-outs, Open turns that number into a device path, and Write
 * then loops over Attempt, which asks the printer how much it took and so decides where the next
 * attempt starts. Read shares a carry buffer with its own later calls, so bytes fetched beyond a
 * caller's buffer are delivered first next time.
 */
#include "transports/qvusbprn.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/device_interfaces.h"
#include "platform/device_names.h"
#include "platform/usb_printer_class_device.h"
#include "transports/usb_prn_port.h"

namespace {

constexpr const char* kListTargetLine = "  USB Port          USB%03d\t\t%s\n";
constexpr const char* kWin32PathPrefix = "\\\\?\\";
constexpr size_t kWin32PathPrefixLen = 4;
constexpr size_t kMaxDevicePath = 1023;

// Lowest byte first: 00 02 00 00 gives 512. Each byte is widened before its shift so that a top
// byte of 0x80 or more doesn't overflow a signed int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool Set(intptr_t h, uint8_t request, uint8_t v1 = 0) {
    return qvplatform::UsbPrinterClassVendorSet(h, request, 0x00, v1);
}

// On failure *value is left untouched, so callers must test the result before using it.
bool Get(intptr_t h, uint8_t request, uint32_t* value) {
    uint8_t r[4] = {};
    if (!qvplatform::UsbPrinterClassVendorGet(h, request, 0x00, 0x00, r)) return false;
    *value = Le32(r);
    return true;
}

}  // namespace

TQVUSBPRN::TQVUSBPRN(int32_t index) : TDirectTransport(index, IF_USBPRN), pPort(new TUsbPrnPort) {}

// Close reads the handle through pPort, so it has to run before the delete.
TQVUSBPRN::~TQVUSBPRN() {
    Close();
    delete pPort;
}

int32_t TQVUSBPRN::GetIsOpen() { return pPort->hDevice != QV_INVALID_HANDLE ? 1 : 0; }

// Only stores values: a new port number matters at the next Open, while new time-outs apply from
// the next write attempt, even on an open port.
int32_t TQVUSBPRN::SetCommSetting(const COMM_SETTING* p) {
    if (!p) return 0;
    pPort->nPortNo = p->UsbPort;
    pPort->nWriteTimeoutMultiplier = p->WriteTimeoutMultiplier;
    pPort->nWriteTimeoutConstant = p->WriteTimeoutConstant;
    return 1;
}

int32_t TQVUSBPRN::Open() {
    if (GetIsOpen()) return 1;
    std::vector<std::string> list = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::UsbPrinterClass);
    // The port number is a zero-based index into the list as enumerated now, so with two printers
    // present only 0 and 1 pass, and an empty list refuses every number.
    if (pPort->nPortNo < 0 || pPort->nPortNo >= static_cast<int32_t>(list.size())) {
        qvplatform::SetPlatformErrorMissing("open", "USB printer " + std::to_string(pPort->nPortNo) + " (" +
                                                        std::to_string(list.size()) + " present)");
        Fail();
        return 0;
    }
    const std::string& path = list[pPort->nPortNo];
    if (path.size() > kMaxDevicePath) {
        Fail("open " + path + ": device path too long");
        return 0;
    }
    intptr_t h = qvplatform::UsbPrinterClassOpen(path);
    if (h == qvplatform::kUsbPrnInvalid) {
        Fail();
        return 0;
    }
    pPort->hDevice = h;
    return 1;
}

int32_t TQVUSBPRN::Close() {
    if (GetIsOpen()) {
        qvplatform::UsbPrinterClassClose(pPort->hDevice);
        // Marks the port closed, which makes a second Close, such as the destructor's, do nothing.
        pPort->hDevice = QV_INVALID_HANDLE;
    }
    return 1;
}

// Returns false only when a vendor request fails where the sequence can't go on, and *count is
// then 0. True doesn't mean that all b bytes went out: the caller must look at *count.
bool TQVUSBPRN::Attempt(const uint8_t* p, uint32_t b, uint32_t* count) {
    const intptr_t h = pPort->hDevice;
    *count = 0;
    // Grows with the bytes still to send: multiplier 2, constant 500 and 100 bytes give 700. Both
    // writes of one attempt use the same limit.
    const uint32_t limit = pPort->nWriteTimeoutMultiplier * b + pPort->nWriteTimeoutConstant;
    if (!Set(h, USBPRN_REQ_BEFORE_WRITE)) return false;
    for (int32_t write = 1;; ++write) {
        uint32_t moved = 0;
        qvplatform::UsbPrnResult r = qvplatform::UsbPrinterClassWrite(h, p, b, limit, &moved);
        if (r == qvplatform::UsbPrnResult::Done || r == qvplatform::UsbPrnResult::Failed) {
            // Completed, or failed at once: the printer's own count wins.
            uint32_t taken = 0;
            *count = Get(h, USBPRN_REQ_TAKEN, &taken) ? taken : moved;
            // Never count more than this attempt offered.
            if (*count > b) *count = b;
            return true;
        }
        // Timed out or a general failure: recover.
        if (!Set(h, USBPRN_REQ_TIMED_OUT)) return false;
        uint32_t taken = 0;
        if (!Get(h, USBPRN_REQ_TAKEN, &taken)) return false;
        // Part of the data arrived, so the attempt ends here; repeating the write from p would
        // print those bytes twice.
        if (taken != 0) {
            *count = taken > b ? b : taken;
            return true;
        }
        if (!Set(h, USBPRN_REQ_TIMED_OUT_NONE)) return false;
        // A count of 0 with true uses up one attempt but lets Write try again, so a printer that
        // takes nothing sees at most 4 x 2 = 8 writes.
        if (write == kWritesPerAttempt) return true;   // succeeds with 0
    }
}

// Each attempt offers only what is left: of 1000 bytes, if the first takes 600, the second starts
// at offset 600 with 400. Attempts are limited even while progress is made, and on failure
// *pWritten still tells how many bytes were taken.
int32_t TQVUSBPRN::Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) {
    if (pWritten) *pWritten = 0;
    if (nLen < 1 || !pData) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    const uint32_t total = static_cast<uint32_t>(nLen);
    uint32_t done = 0;
    int32_t result = 0;
    for (int32_t attempt = 0; attempt < kWriteAttempts; ++attempt) {
        uint32_t count = 0;
        const bool ok = Attempt(p + done, total - done, &count);
        done += count;
        if (done >= total) {
            result = 1;
            break;
        }
        if (!ok) break;
    }
    if (!result) Fail();
    if (pWritten) *pWritten = static_cast<int32_t>(done);
    return result;
}

// Returns 1 even when nothing arrived or the device read failed, so callers judge by *pRead.
int32_t TQVUSBPRN::Read(void* pBuf, int32_t nLen, int32_t* pRead) {
    if (pRead) *pRead = 0;
    if (nLen < 1 || !pBuf) return 1;
    uint8_t* out = static_cast<uint8_t*>(pBuf);
    // Carried bytes are older than anything still in the device, so they go out alone and first,
    // without touching the device even if the buffer has room for more.
    if (pPort->nCarry > 0) {
        const int32_t k = pPort->TakeCarry(out, nLen);
        if (pRead) *pRead = k;
        return 1;
    }
    uint32_t got = 0;
    if (nLen >= kReadUnit) {
        // Rounds down to whole units so the device can fill the caller's buffer directly: 1300
        // gives 1024, and the remaining 276 bytes of room stay unused.
        const uint32_t n = static_cast<uint32_t>(nLen / kReadUnit * kReadUnit);
        if (qvplatform::UsbPrinterClassRead(pPort->hDevice, out, n, kReadBoundMs, &got) == qvplatform::UsbPrnResult::Failed)
            Fail();
        if (got > n) got = n;
        if (pRead) *pRead = static_cast<int32_t>(got);
        return 1;
    }
    // A request below one unit still reads a full unit, into a local buffer. With nLen 100 and 300
    // bytes received, 100 are delivered and 200 carried; the carry is empty at this point, so
    // nothing waiting is overwritten.
    uint8_t local[kReadUnit];
    if (qvplatform::UsbPrinterClassRead(pPort->hDevice, local, kReadUnit, kReadBoundMs, &got) ==
        qvplatform::UsbPrnResult::Failed)
        Fail();
    if (got > static_cast<uint32_t>(kReadUnit)) got = kReadUnit;
    const int32_t deliver = std::min(static_cast<int32_t>(got), nLen);
    for (int32_t i = 0; i < deliver; ++i) out[i] = local[i];
    pPort->KeepCarry(local + deliver, static_cast<int32_t>(got) - deliver);
    if (pRead) *pRead = deliver;
    return 1;
}

int32_t TQVUSBPRN::ResetDevice() {
    if (Set(pPort->hDevice, USBPRN_REQ_RESET)) return 1;
    Fail();
    return 0;
}

// Three answers: 1 online, 0 when the offline bit is set in the first status byte, -1 when the
// status request fails. Asking a closed port gives -1 without calling Fail.
int32_t TQVUSBPRN::GetIsOnLine() {
    uint8_t r[4] = {};
    if (!qvplatform::UsbPrinterClassVendorGet(pPort->hDevice, USBPRN_REQ_STATUS, 0x00, 0x00, r)) {
        if (GetIsOpen()) Fail();
        return -1;
    }
    return (r[0] & kStatusOffline) ? 0 : 1;
}

int32_t TQVUSBPRN::SetNoFlow(int32_t bNoFlow) {
    if (Set(pPort->hDevice, USBPRN_REQ_FLOW, bNoFlow ? kFlowOff : kFlowOn)) return 1;
    if (GetIsOpen()) Fail();
    return 0;
}

// Opens no printer. The number printed is the list index that Open expects as port number, and a
// device with several targets gets one line for each, all with the same number.
int32_t TQVUSBPRN::GetPortInfo(void* pInfo) {
    FILE* extra = static_cast<FILE*>(pInfo);
    std::vector<std::string> list = qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::UsbPrinterClass);
    const int32_t count = std::min<int32_t>(kMaxInterfaces, static_cast<int32_t>(list.size()));
    auto print = [&](const char* fmt, int32_t i, const char* target) {
        for (FILE* f : {stdout, extra}) {
            if (!f) continue;
            if (target)
                std::fprintf(f, fmt, i, target);
            else
                std::fprintf(f, fmt, i);
        }
    };
    for (int32_t i = 0; i < count; ++i) {
        std::string name = list[i];
        // Device-name lookup takes names without the Win32 path prefix, whereas Open passes the
        // path on unchanged.
        if (name.compare(0, kWin32PathPrefixLen, kWin32PathPrefix) == 0) name = name.substr(kWin32PathPrefixLen);
        // A device path with no device-name targets of its own stands for itself.
        std::vector<std::string> targets = qvplatform::QueryDeviceTargets(name);
        if (targets.empty()) targets.push_back(name);
        for (const std::string& t : targets) print(kListTargetLine, i, t.c_str());
    }
    return 0;
}

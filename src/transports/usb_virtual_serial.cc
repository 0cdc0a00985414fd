/*
 * Asks a serial port's driver for USB details over a control path and turns the raw replies into
 * the fields of USB_IF_INFO, or sends it a reset. Each call opens its own ControlPath, whose
 * destructor closes it on return. A failed open is not reported by itself; it shows up as every
 * Request returning false.
 */
#include "transports/usb_virtual_serial.h"

#include <string>
#include <vector>

#include "comm/if_info.h"
#include "platform/vendor_usb_device.h"
#include "transports/qvusb.h"

namespace {

constexpr uint32_t kDeviceDescriptorSize = 18;
constexpr int kBcdDeviceAt = 12;
// The serial port's driver returns at most 512 bytes of string descriptors.
constexpr uint32_t kStringBlockSize = 512;
constexpr uint32_t kInterfaceStringSize = 512;
constexpr uint32_t kResetBufferSize = 4;
constexpr uint32_t kFlagExFlow = 0x02;
constexpr uint32_t kFlagBit2 = 0x04;
constexpr uint32_t kFlagBit3 = 0x08;
constexpr uint32_t kFlagBit4 = 0x10;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Opens the control path of COM(n+1); closes it when done.
class ControlPath {
public:
    explicit ControlPath(int32_t nComPortNo) {
        uint32_t error = 0;
        h = qvplatform::VendorUsbOpenForSerial("COM" + std::to_string(nComPortNo + 1), &error);
    }
    ~ControlPath() { qvplatform::VendorUsbClose(h); }
    bool Request(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen, uint32_t* got) {
        return h != qvplatform::kVendorUsbInvalid &&
               qvplatform::VendorUsbControl(h, code, in, inLen, out, outLen, got, nullptr);
    }
    intptr_t h;
};

// The low bytes of a descriptor's UTF-16 units, never past `avail` bytes.
std::string Text(const uint8_t* d, int32_t len, int32_t avail) {
    if (len > avail) len = avail;
    std::string s;
    // The first two bytes are the descriptor's header, hence the - 1 and the offset 2: length 8
    // gives three characters, from bytes 2, 4 and 6. A length below 4 gives an empty string.
    for (int32_t u = 0; u < len / 2 - 1; ++u) s.push_back(static_cast<char>(d[2 + 2 * u]));
    return s;
}

}  // namespace

int32_t UsbSerialGetPortInfo(int32_t nComPortNo, USB_IF_INFO* info) {
    // The result is 0 here and on success alike, so callers have to judge by the fields.
    if (!info) return 0;
    ControlPath port(nComPortNo);
    uint32_t got = 0;

    info->szUSBProductVersion.clear();
    uint8_t desc[kDeviceDescriptorSize] = {};
    // Both version bytes must have arrived, so at least 14 bytes are needed; the higher one, at
    // offset 13, is passed first.
    if (port.Request(IOCTL_PRN_GET_DEVICE_DESCRIPTOR, nullptr, 0, desc, sizeof desc, &got) && got >= kBcdDeviceAt + 2)
        TQVUSB::FormatVersion(desc[kBcdDeviceAt + 1], desc[kBcdDeviceAt], &info->szUSBProductVersion);

    info->szUSBDriverVersion.clear();
    uint8_t v[4] = {};
    if (port.Request(IOCTL_PRN_GET_DRIVER_VERSION, nullptr, 0, v, sizeof v, &got) && got >= sizeof v) {
        const uint32_t word = Le32(v);
        TQVUSB::FormatVersion(word >> 8, word & 0xFF, &info->szUSBDriverVersion);
    }

    info->szUSBProductName.clear();
    info->szUSBSerialNumber.clear();
    info->szUSBWLString.clear();
    std::vector<uint8_t> b(kStringBlockSize, 0);
    if (port.Request(IOCTL_PRN_GET_STRING_DESCRIPTORS, nullptr, 0, b.data(), kStringBlockSize, &got)) {
        const int32_t total = static_cast<int32_t>(got);
        // Skip the language list, then the manufacturer; a descriptor that
        // would run past the returned bytes is not read.
        int32_t off = total > 0 ? b[0] : 0;
        // With lengths 4, 10, 12 and 8, off starts at 4, the manufacturer moves it to 14, the
        // product name is read there and the serial number at 26. A length below 2 cannot cover
        // its own header and ends the walk.
        for (int i = 0; i < 3 && off < total; ++i) {
            const int32_t len = b[off];
            if (len < 2 || off + len > total) break;
            if (i == 1) info->szUSBProductName = Text(&b[off], len, total - off);
            if (i == 2) info->szUSBSerialNumber = Text(&b[off], len, total - off);
            off += len;
        }
        std::vector<uint8_t> wl(kInterfaceStringSize, 0);
        if (port.Request(IOCTL_PRN_GET_INTERFACE_STRING, nullptr, 0, wl.data(), kInterfaceStringSize, &got) &&
            got >= 2)
            info->szUSBWLString = Text(wl.data(), wl[0], static_cast<int32_t>(got));
    }

    info->IsExFlow = 0;
    uint8_t f[4] = {};
    if (port.Request(IOCTL_PRN_GET_INTERFACE_FLAGS, nullptr, 0, f, sizeof f, &got) && got >= sizeof f) {
        const uint32_t s = Le32(f);
        info->IsExFlow = (s & kFlagExFlow) ? 1 : 0;
        const bool b2 = s & kFlagBit2, b3 = s & kFlagBit3, b4 = s & kFlagBit4;
        // Bits 2 and 3 outrank bit 4 and cancel each other: 0x14 gives 1, 0x08 gives 2, 0x10 gives
        // 3, and 0x0C gives 0.
        info->ISOnBord = (b2 && !b3) ? 1 : (b3 && !b2) ? 2 : (!b2 && !b3 && b4) ? 3 : 0;
    }
    return 0;
}

int32_t UsbSerialResetDevice(int32_t nComPortNo) {
    ControlPath port(nComPortNo);
    uint8_t in[kResetBufferSize] = {};
    uint8_t out[kResetBufferSize] = {};
    uint32_t got = 0;
    // Only the acceptance counts; the reply bytes and their number are not looked at.
    return port.Request(IOCTL_PRN_RESET, in, sizeof in, out, sizeof out, &got) ? 1 : 0;
}

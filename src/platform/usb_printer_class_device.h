// UsbPrinterClassDevice: a USB printer (interface class 7) driven without the
// maker's driver: bulk OUT/IN of the printer interface and vendor control
// requests (a one-byte request code and two value bytes as wValue, the first
// value byte high). Two backends: libusb-1.0 for real devices, and a test
// backend - sockets under $QVLNK_USBPRN_DIR, served by the simulator - used
// instead whenever that setting is present.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qvplatform {

constexpr intptr_t kUsbPrnInvalid = -1;

// Outcome of a bulk transfer.
enum class UsbPrnResult {
    Done,         // completed (possibly short)
    TimedOut,     // the time limit ran out; the count is what moved before
    GenFailure,   // the device reported a general failure (system error 31)
    Failed,       // any other error (device gone, bad handle)
};

// Device paths of the present printer-class interfaces, in a stable order.
std::vector<std::string> UsbPrinterClassList();
// The libusb backend's list alone (no device, or no USB at all: empty).
std::vector<std::string> UsbPrinterClassListLibusb();
// The bus number and device address of a listed device, where the system
// gives them: libusb's paths ("usb:BUS:ADDRESS:INTERFACE"), and the test
// backend's devices named that way. False for paths without them (the
// Windows driver's interface paths, test devices of other names).
bool UsbPrinterClassBusAddress(const std::string& path, int32_t* bus, int32_t* address);
// Opens a listed device for exclusive use (the kernel's printer driver is
// detached while open). A handle, or kUsbPrnInvalid.
intptr_t UsbPrinterClassOpen(const std::string& path);
// Releases the device (re-attaching the kernel driver). Invalid handle harmless.
void UsbPrinterClassClose(intptr_t h);
// Bulk OUT of n bytes within timeoutMs; *moved = bytes transferred.
UsbPrnResult UsbPrinterClassWrite(intptr_t h, const void* data, uint32_t n, uint32_t timeoutMs, uint32_t* moved);
// Bulk IN of up to n bytes within timeoutMs; *got = bytes delivered.
UsbPrnResult UsbPrinterClassRead(intptr_t h, void* buf, uint32_t n, uint32_t timeoutMs, uint32_t* got);
// Vendor set request (no data stage). True when the device accepted it.
bool UsbPrinterClassVendorSet(intptr_t h, uint8_t request, uint8_t value0, uint8_t value1);
// Vendor get request with a 4-byte reply. True when 4 bytes came back.
bool UsbPrinterClassVendorGet(intptr_t h, uint8_t request, uint8_t value0, uint8_t value1, uint8_t reply[4]);

}  // namespace qvplatform

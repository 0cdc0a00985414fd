// VendorUsbDevice: the maker's USB printer driver. Each connected printer is
// a device with two sub-devices (printer "QV", customer display "CX") that
// read and write bytes and answer the driver's device-control requests.
// On this platform a driver endpoint serves each sub-device: a Unix-domain
// socket DIR/<device>/<sub-device>, DIR being $QVLNK_QVUSB_DIR (default
// /run/qvusb); the frame format is in sim/README.md. When a call finds the
// endpoint gone, a removal notice (kUsbDeviceChange, kUsbRemoveComplete) is
// posted once per handle to the Usb target of the event pump.
#pragma once
#include <cstdint>
#include <string>

namespace qvplatform {

// System error numbers the driver answers with.
constexpr uint32_t kUsbErrorFileNotFound = 2;
constexpr uint32_t kUsbErrorInvalidHandle = 6;
constexpr uint32_t kUsbErrorGenFailure = 31;
constexpr uint32_t kUsbErrorBusy = 32;
constexpr uint32_t kUsbErrorSemTimeout = 121;
constexpr uint32_t kUsbErrorIoPending = 997;
constexpr uint32_t kUsbErrorNotConnected = 1167;

// The removal notice: message and first parameter of the pump event.
constexpr uint32_t kUsbDeviceChange = 0x219;
constexpr intptr_t kUsbRemoveComplete = 0x8004;

constexpr intptr_t kVendorUsbInvalid = -1;

// The folder of the driver endpoints.
std::string VendorUsbDir();
// Opens a sub-device by name: "\\.\QVUSB000\QV" or a listed device path
// followed by "\QV"/"\CX". Returns a handle, or kVendorUsbInvalid with
// *error set (2 no such device, 32 held by another program).
intptr_t VendorUsbOpen(const std::string& name, uint32_t* error);
// Closes the handle; a call still waiting on it returns with error 6.
// An invalid handle is harmless.
void VendorUsbClose(intptr_t h);
// Writes n bytes, bounded by the driver's write time-outs. True when the
// driver took all of them; else *error is set (121: time-out, *written holds
// what the driver moved before it). *written may not be null.
bool VendorUsbWrite(intptr_t h, const void* data, uint32_t n, uint32_t* written, uint32_t* error);
// Reads up to n bytes, bounded by the driver's read time-outs (0 bytes when
// nothing came). True on success with *got set; else *error is set.
bool VendorUsbRead(intptr_t h, void* buf, uint32_t n, uint32_t* got, uint32_t* error);
// Reads up to n bytes, waiting up to waitMs for the first of them whatever
// the driver's read time-outs (a receiver thread that sleeps on the device
// until bytes land). True with *got set (0 when nothing came in time or
// the wait was cancelled); else *error is set.
bool VendorUsbReadWait(intptr_t h, void* buf, uint32_t n, uint32_t waitMs, uint32_t* got, uint32_t* error);
// Ends VendorUsbReadWait calls waiting on h now (they deliver nothing);
// with none waiting, the next one ends at once. The handle stays usable.
void VendorUsbCancelReads(intptr_t h);
// One device-control request. True when the driver accepted it; *returned
// (may be null) is the number of output bytes, at most outLen.
bool VendorUsbControl(intptr_t h, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                      uint32_t* returned, uint32_t* error);
// The control path of the maker's USB virtual serial port at serialPath
// (the tty the serial transport opened): the device folder whose file
// "serial" names that tty (its text, or a symbolic link to it) is the same
// device, and its printer sub-device answers the requests. kVendorUsbInvalid
// with *error set when no device folder names the tty.
intptr_t VendorUsbOpenForSerial(const std::string& serialPath, uint32_t* error);

}  // namespace qvplatform

/*
 * Talks to USB printer-class interfaces through one of two backends: libusb for real devices, or
 * endpoint sockets in a directory named by a setting. Listing yields paths, opening a path yields
 * a handle, and the other calls take that handle. Each handle call looks in the libusb registry
 * first and falls back to the socket registry, so a handle must not be live in both. Results of
 * both backends are reduced to the same few outcomes, with details left in the platform error
 * record.
 */
#include "platform/usb_printer_class_device.h"

#include <libusb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/last_error.h"
#include "platform/posix/handle_registry.h"
#include "platform/posix/usb_endpoint_client.h"
#include "platform/settings.h"

namespace qvplatform {
namespace {

constexpr uint8_t kPrinterInterfaceClass = 7;
constexpr const char* kTestDirSetting = "QVLNK_USBPRN_DIR";
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorGenFailure = 31;
// Vendor control transfers: no data stage for set, a 4-byte reply for get.
constexpr uint8_t kVendorOut = static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                               static_cast<uint8_t>(LIBUSB_RECIPIENT_INTERFACE) |
                               static_cast<uint8_t>(LIBUSB_ENDPOINT_OUT);
constexpr uint8_t kVendorIn = static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                              static_cast<uint8_t>(LIBUSB_RECIPIENT_INTERFACE) |
                              static_cast<uint8_t>(LIBUSB_ENDPOINT_IN);
constexpr unsigned kControlTimeoutMs = 1000;
constexpr int kVendorReplySize = 4;

// Read from the setting on each call, so the choice of backend is not fixed at start-up.
bool TestBackend() { return !GetSetting(kTestDirSetting).empty(); }

// Keeps a time-out and a general failure apart from other errors, matching the outcomes LibusbBulk
// derives from libusb's codes.
UsbPrnResult FromError(uint32_t error) {
    if (error == 0) return UsbPrnResult::Done;
    if (error == kErrorSemTimeout) return UsbPrnResult::TimedOut;
    if (error == kErrorGenFailure) return UsbPrnResult::GenFailure;
    return UsbPrnResult::Failed;
}

// ---- libusb backend ----

struct LibusbDevice {
    libusb_device_handle* handle = nullptr;
    int interfaceNo = 0;
    // Endpoint address; 0 means none was found. Opening insists on an OUT endpoint, while a
    // missing IN endpoint only makes reads fail.
    uint8_t epOut = 0;
    uint8_t epIn = 0;
    // Set only when opening detached a kernel driver, which closing must then attach again.
    bool reattach = false;
    std::string path;
};

// Never destroyed: transports close their handles from static destructors.
HandleRegistry<LibusbDevice>& LibusbDevices() {
    static auto* devices = new HandleRegistry<LibusbDevice>(0x51570000);
    return *devices;
}

// libusb's failure as the errno that says the same.
int LibusbErrno(int r) {
    // The choice of errno matters to the shared error tests: EACCES counts as forbidden, ENODEV
    // and ENOENT as missing. Codes not listed become EIO.
    switch (r) {
        case LIBUSB_ERROR_ACCESS: return EACCES;
        case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
        case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
        case LIBUSB_ERROR_BUSY: return EBUSY;
        case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
        case LIBUSB_ERROR_PIPE: return EPIPE;
        case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
        case LIBUSB_ERROR_NO_MEM: return ENOMEM;
        case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
        case LIBUSB_ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
        case LIBUSB_ERROR_INTERRUPTED: return EINTR;
        default: return EIO;
    }
}

void LibusbFail(const char* call, const std::string& path, int r) { SetPlatformError(call, path, LibusbErrno(r)); }

libusb_context* Context() {
    // One context for the process, made on first use; none when the system
    // has no USB at all (then every list is empty).
    static int initResult = 0;
    // The initializer runs once, even with several threads arriving together. A failed start is
    // therefore not retried; initResult keeps its code so that every later call can report it
    // again.
    static libusb_context* ctx = [] {
        libusb_context* c = nullptr;
        initResult = libusb_init(&c);
        return initResult == 0 ? c : nullptr;
    }();
    if (!ctx) LibusbFail("libusb_init", "", initResult);
    return ctx;
}

// Path form: "usb:BUS:ADDRESS:INTERFACE".
std::string LibusbPath(libusb_device* dev, int interfaceNo) {
    char buf[48];
    // Bus 1, address 5, interface 0 gives "usb:001:005:0". LibusbOpen compares this text exactly,
    // so the zero padding is part of the path.
    std::snprintf(buf, sizeof(buf), "usb:%03u:%03u:%d", libusb_get_bus_number(dev), libusb_get_device_address(dev),
                  interfaceNo);
    return buf;
}

// Visits every printer-class interface; the visitor returns true to stop.
template <typename Visit>
void ForEachPrinterInterface(Visit visit) {
    // If the context or the device list cannot be had, the visitor is not called and the error is
    // already recorded.
    libusb_context* ctx = Context();
    if (!ctx) return;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
        LibusbFail("libusb_get_device_list", "", static_cast<int>(n));
        return;
    }
    bool stop = false;
    for (ssize_t i = 0; i < n && !stop; ++i) {
        libusb_config_descriptor* cfg = nullptr;
        // A device whose active configuration cannot be read, for instance an unconfigured one, is
        // skipped without ending the walk.
        if (libusb_get_active_config_descriptor(list[i], &cfg) != 0 || !cfg) continue;
        for (uint8_t k = 0; k < cfg->bNumInterfaces && !stop; ++k) {
            const libusb_interface& itf = cfg->interface[k];
            if (itf.num_altsetting < 1) continue;
            // Only the first alternate setting decides whether the interface is a printer, and
            // only its endpoints reach the visitor.
            const libusb_interface_descriptor& alt = itf.altsetting[0];
            if (alt.bInterfaceClass != kPrinterInterfaceClass) continue;
            stop = visit(list[i], alt);
        }
        // The descriptor given to the visitor lives inside cfg, so a visitor must copy what it
        // needs before returning.
        libusb_free_config_descriptor(cfg);
    }
    // The 1 also drops the list's reference on each device. A device opened during the visit stays
    // valid because its handle holds a reference of its own.
    libusb_free_device_list(list, 1);
}

// Walks the bus again to find the interface whose path matches, opens its device and claims the
// interface. Every failure undoes the steps taken so far and returns kUsbPrnInvalid with the error
// recorded.
intptr_t LibusbOpen(const std::string& path) {
    auto dev = std::make_shared<LibusbDevice>();
    dev->path = path;
    bool found = false;
    ForEachPrinterInterface([&](libusb_device* d, const libusb_interface_descriptor& alt) {
        if (LibusbPath(d, alt.bInterfaceNumber) != path) return false;
        found = true;
        dev->interfaceNo = alt.bInterfaceNumber;
        for (uint8_t e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            // The direction bit of the address sorts the bulk endpoints; the first one in each
            // direction is kept and later ones are ignored.
            if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                if (!dev->epIn) dev->epIn = ep.bEndpointAddress;
            } else if (!dev->epOut) {
                dev->epOut = ep.bEndpointAddress;
            }
        }
        // The device must be opened inside the visit, while the list still keeps it alive.
        int r = libusb_open(d, &dev->handle);
        if (r != 0) {
            LibusbFail("libusb_open", path, r);
            dev->handle = nullptr;
        }
        return true;
    });
    // A failed libusb_open is not reported again here, since the visitor has already recorded its
    // cause.
    if (!found) SetPlatformError("open", path, ENOENT);
    else if (dev->handle && !dev->epOut) SetPlatformErrorText("open", path, "the printer interface has no bulk OUT endpoint");
    if (!found || !dev->handle || !dev->epOut) {
        if (dev->handle) libusb_close(dev->handle);
        return kUsbPrnInvalid;
    }
    // A kernel driver bound to the interface would make the claim fail, so it is detached first.
    // If detaching fails, the claim below reports the problem.
    if (libusb_kernel_driver_active(dev->handle, dev->interfaceNo) == 1) {
        if (libusb_detach_kernel_driver(dev->handle, dev->interfaceNo) == 0) dev->reattach = true;
    }
    if (int r = libusb_claim_interface(dev->handle, dev->interfaceNo); r != 0) {
        LibusbFail("libusb_claim_interface", path, r);
        if (dev->reattach) libusb_attach_kernel_driver(dev->handle, dev->interfaceNo);
        libusb_close(dev->handle);
        return kUsbPrnInvalid;
    }
    return LibusbDevices().Add(std::move(dev));
}

std::shared_ptr<LibusbDevice> LibusbFind(intptr_t h) { return LibusbDevices().Find(h); }

// Taking the handle out of the registry makes a second close find nothing. False tells the caller
// that the handle is not a libusb one. The interface is released before the kernel driver is
// attached, because the driver cannot bind while the claim stands.
bool LibusbClose(intptr_t h) {
    std::shared_ptr<LibusbDevice> dev = LibusbDevices().Take(h);
    if (!dev) return false;
    libusb_release_interface(dev->handle, dev->interfaceNo);
    if (dev->reattach) libusb_attach_kernel_driver(dev->handle, dev->interfaceNo);
    libusb_close(dev->handle);
    return true;
}

// One bulk transfer in either direction. The count in moved is filled in before the result is
// judged, so a transfer that timed out halfway still tells how many bytes went through.
UsbPrnResult LibusbBulk(intptr_t h, bool out, void* data, uint32_t n, uint32_t timeoutMs, uint32_t* moved) {
    *moved = 0;
    auto dev = LibusbFind(h);
    if (!dev || (!out && !dev->epIn)) {
        SetPlatformErrorText(out ? "write" : "read", "", dev ? "the printer interface has no bulk IN endpoint" : "not open");
        return UsbPrnResult::Failed;
    }
    int transferred = 0;
    // libusb takes 0 as "no limit"; the shortest real limit is 1 ms.
    unsigned limit = timeoutMs ? timeoutMs : 1;
    int r = libusb_bulk_transfer(dev->handle, out ? dev->epOut : dev->epIn, static_cast<unsigned char*>(data),
                                 static_cast<int>(n), &transferred, limit);
    *moved = transferred > 0 ? static_cast<uint32_t>(transferred) : 0;
    if (r == 0) return UsbPrnResult::Done;
    LibusbFail(out ? "libusb_bulk_transfer OUT" : "libusb_bulk_transfer IN", dev->path, r);
    if (r == LIBUSB_ERROR_TIMEOUT) return UsbPrnResult::TimedOut;
    // A stall, an I/O error and an overflow are grouped as a general failure; the rest, such as a
    // device that was unplugged, end as Failed.
    if (r == LIBUSB_ERROR_PIPE || r == LIBUSB_ERROR_IO || r == LIBUSB_ERROR_OVERFLOW) return UsbPrnResult::GenFailure;
    return UsbPrnResult::Failed;
}

// ---- test backend: sockets served by the simulator ----

UsbPrnResult NoHandle(const char* call) {
    SetPlatformError(call, "", EBADF);
    return UsbPrnResult::Failed;
}

std::vector<std::string> TestList() {
    std::vector<std::string> out;
    std::string dir = GetSetting(kTestDirSetting);
    // Names come sorted from ListDir, and entries that are not sockets are left out. An unreadable
    // directory gives an empty list.
    for (const std::string& name : usbep::ListDir(dir)) {
        std::string path = dir + "/" + name;
        if (usbep::IsSocket(path)) out.push_back(path);
    }
    return out;
}

intptr_t TestOpen(const std::string& path) {
    auto ep = std::make_shared<usbep::Endpoint>(path, nullptr);
    // If the connection fails, the endpoint is never registered and is freed on return.
    if (ep->Open() != 0) return kUsbPrnInvalid;
    return usbep::Register(std::move(ep));
}

}  // namespace

// The visitor returns false to keep the walk going, so a device with two printer interfaces is
// listed twice, with different interface numbers.
std::vector<std::string> UsbPrinterClassListLibusb() {
    std::vector<std::string> out;
    ForEachPrinterInterface([&](libusb_device* d, const libusb_interface_descriptor& alt) {
        out.push_back(LibusbPath(d, alt.bInterfaceNumber));
        return false;
    });
    return out;
}

std::vector<std::string> UsbPrinterClassList() {
    // The test setting replaces the list of real printers instead of adding to it.
    return TestBackend() ? TestList() : UsbPrinterClassListLibusb();
}

// Extracts bus and address: "usb:001:005:0" gives 1 and 5, and a socket path ending in
// "/usb:001:005:0" gives the same. On false the two outputs are left untouched.
bool UsbPrinterClassBusAddress(const std::string& path, int32_t* bus, int32_t* address) {
    // The libusb path itself, or a test device's name (the part after the
    // last '/').
    // Digits only: a test device's name is outside input, and sscanf's
    // numbers would take a sign.
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.compare(0, 4, "usb:") != 0) return false;
    int32_t fields[3] = {0, 0, 0};
    size_t pos = 4;
    for (int f = 0; f < 3; ++f) {
        size_t digits = 0;
        // Three digits at most keep each field at 999 or below, so the sum cannot overflow. A
        // fourth digit is left in place and fails the separator check.
        while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && digits < 3) {
            fields[f] = fields[f] * 10 + (name[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0) return false;
        const char want = f < 2 ? ':' : '\0';
        // The first two fields must be followed by ':', which is stepped over here; the third must
        // end the name, so trailing text is refused.
        if (want == '\0' ? pos != name.size() : (pos >= name.size() || name[pos++] != want)) return false;
    }
    *bus = fields[0];
    *address = fields[1];
    return true;
}

intptr_t UsbPrinterClassOpen(const std::string& path) {
    // The prefix is tested before the setting, so a "usb:" path goes to libusb even while the test
    // backend is on.
    if (path.compare(0, 4, "usb:") == 0) return LibusbOpen(path);
    if (TestBackend()) return TestOpen(path);
    SetPlatformError("open", path, ENOENT);
    return kUsbPrnInvalid;
}

void UsbPrinterClassClose(intptr_t h) {
    // LibusbClose answers false for a handle it does not know, and only then is the socket
    // registry asked.
    if (!LibusbClose(h)) usbep::Unregister(h);
}

UsbPrnResult UsbPrinterClassWrite(intptr_t h, const void* data, uint32_t n, uint32_t timeoutMs, uint32_t* moved) {
    *moved = 0;
    if (LibusbFind(h)) return LibusbBulk(h, true, const_cast<void*>(data), n, timeoutMs, moved);
    auto ep = usbep::Find(h);
    if (!ep) return NoHandle("write");
    usbep::Reply r;
    // False means that the exchange itself broke down; a device error arrives in a completed reply
    // and is translated below.
    if (!ep->Call(usbep::kOpWrite, 0, data, n, 0, timeoutMs, &r)) return UsbPrnResult::Failed;
    *moved = r.count < n ? r.count : n;
    return FromError(r.error);
}

UsbPrnResult UsbPrinterClassRead(intptr_t h, void* buf, uint32_t n, uint32_t timeoutMs, uint32_t* got) {
    *got = 0;
    if (LibusbFind(h)) return LibusbBulk(h, false, buf, n, timeoutMs, got);
    auto ep = usbep::Find(h);
    if (!ep) return NoHandle("read");
    usbep::Reply r;
    if (!ep->Call(usbep::kOpRead, 0, nullptr, 0, n, timeoutMs, &r)) return UsbPrnResult::Failed;
    // A peer that sends more than was asked for must not overrun the caller's buffer, so the copy
    // stops at n. Data that came with an error reply is still delivered.
    uint32_t take = r.data.size() < n ? static_cast<uint32_t>(r.data.size()) : n;
    if (take) std::memcpy(buf, r.data.data(), take);
    *got = take;
    return FromError(r.error);
}

bool UsbPrinterClassVendorSet(intptr_t h, uint8_t request, uint8_t value0, uint8_t value1) {
    if (auto dev = LibusbFind(h)) {
        // value0 becomes the high byte: 0x12 and 0x34 give 0x1234. The socket backend sends the
        // same two bytes in that order.
        uint16_t wValue = static_cast<uint16_t>(value0 << 8 | value1);
        int r = libusb_control_transfer(dev->handle, kVendorOut, request, wValue,
                                        static_cast<uint16_t>(dev->interfaceNo), nullptr, 0, kControlTimeoutMs);
        if (r < 0) LibusbFail("libusb_control_transfer OUT", dev->path, r);
        // With no data stage a successful transfer returns 0, so only negative results are
        // failures.
        return r >= 0;
    }
    auto ep = usbep::Find(h);
    // NoHandle records the error and returns Failed, so this comparison yields false.
    if (!ep) return NoHandle("vendor request") == UsbPrnResult::Done;
    uint8_t value[2] = {value0, value1};
    usbep::Reply r;
    return ep->Call(usbep::kOpVendorSet, request, value, 2, 0, 0, &r) && r.error == 0;
}

// Succeeds only with a full 4-byte reply. After a false result the contents of reply must not be
// used, since a short libusb transfer may have filled part of it.
bool UsbPrinterClassVendorGet(intptr_t h, uint8_t request, uint8_t value0, uint8_t value1, uint8_t reply[4]) {
    if (auto dev = LibusbFind(h)) {
        uint16_t wValue = static_cast<uint16_t>(value0 << 8 | value1);
        int r = libusb_control_transfer(dev->handle, kVendorIn, request, wValue,
                                        static_cast<uint16_t>(dev->interfaceNo), reply, kVendorReplySize,
                                        kControlTimeoutMs);
        if (r < 0) LibusbFail("libusb_control_transfer IN", dev->path, r);
        else if (r != kVendorReplySize) SetPlatformErrorText("libusb_control_transfer IN", dev->path, "short reply");
        return r == kVendorReplySize;
    }
    auto ep = usbep::Find(h);
    if (!ep) return NoHandle("vendor query") == UsbPrnResult::Done;
    uint8_t value[2] = {value0, value1};
    usbep::Reply r;
    if (!ep->Call(usbep::kOpVendorGet, request, value, 2, kVendorReplySize, 0, &r) || r.error != 0)
        return false;
    // The length is checked before the copy, because memcpy below reads four bytes regardless of
    // what arrived.
    if (r.data.size() != static_cast<size_t>(kVendorReplySize)) {
        SetPlatformErrorText("vendor query", "", "short reply");
        return false;
    }
    std::memcpy(reply, r.data.data(), kVendorReplySize);
    return true;
}

}  // namespace qvplatform

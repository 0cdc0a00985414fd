#include "transports/usb_send_thread.h"

#include <utility>

#include "platform/clock.h"
#include "platform/vendor_usb_device.h"
#include "transports/driver_requests.h"

namespace {
constexpr uint32_t kTimeoutBlockSize = 16;
constexpr int kWriteMultiplierWord = 2;
constexpr int kWriteConstantWord = 3;

uint32_t Word(const uint8_t* b, int i) {
    const uint8_t* p = b + 4 * i;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

bool UsbDeviceGone(uint32_t error) {
    return error == qvplatform::kUsbErrorNotConnected || error == qvplatform::kUsbErrorInvalidHandle;
}

TUsbSendThread::TUsbSendThread(TQVLNK* owner, USB_SEND_SOURCE source, intptr_t handle, TSendChannel* channel)
    : TSenderThread(owner, handle, channel), m_usb(std::move(source)), m_handle(handle) {}

// Joined here because WritePiece and m_handle are no longer usable by the thread once this
// destructor has finished.
TUsbSendThread::~TUsbSendThread() { Join(); }

uint32_t TUsbSendThread::RetryBudget(uint32_t multiplier, uint32_t constant, uint32_t bytes) {
    // Adding 9 rounds up: multiplier 0 and constant 2005 give 2014 / 10 = 201 retries.
    return (multiplier * bytes + constant + 9) / 10;
}

int32_t TUsbSendThread::WritePiece(const uint8_t* p, int32_t n) {
    const intptr_t h = m_handle.load();
    const uint32_t part = static_cast<uint32_t>(n);
    // The driver's own write time-outs decide how long a piece may take;
    // when they cannot be read, the transport's values stand in.
    uint8_t t[kTimeoutBlockSize] = {};
    uint32_t returned = 0;
    uint32_t budget;
    if (qvplatform::VendorUsbControl(h, IOCTL_PRN_GET_TIMEOUTS, nullptr, 0, t, sizeof t, &returned, nullptr) &&
        returned >= kTimeoutBlockSize)
        budget = RetryBudget(Word(t, kWriteMultiplierWord), Word(t, kWriteConstantWord), part);
    else
        budget = RetryBudget(m_usb.pWriteMultiplier->load(), m_usb.pWriteConstant->load(), part);

    uint32_t w = 0;
    uint32_t tries = 0;
    for (;;) {
        uint32_t error = 0;
        if (qvplatform::VendorUsbWrite(h, p, part, &w, &error)) break;
        if (error == qvplatform::kUsbErrorSemTimeout) {
            uint8_t c[4] = {};
            uint32_t got = 0;
            w = 0;
            if (qvplatform::VendorUsbControl(m_usb.requestHandle(), IOCTL_PRN_GET_WRITTEN, nullptr, 0, c, sizeof c, &got,
                                             nullptr) &&
                got >= sizeof c)
                w = Word(c, 0);
            break;
        }
        tries += 1;
        if (tries > budget || UsbDeviceGone(error)) break;
        if (Terminated()) return 0;
        qvplatform::SleepMs(QV_USB_WRITE_RETRY_MS);
    }
    // The driver cannot have moved more than it was given.
    return static_cast<int32_t>(w > part ? part : w);
}

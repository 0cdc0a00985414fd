// TUsbSendThread: the sender of TQVUSB. Writes each piece to its sub-device
// with a retry budget taken from the driver's own write time-outs, and asks
// the driver how much went out when a write ends in its time-out (121).
#pragma once
#include <atomic>

#include <cstdint>
#include <functional>

#include "comm/sender_thread.h"

// What the sender reads of its transport, and nothing more.
struct USB_SEND_SOURCE {
    // The write time-out words the transport holds now (stand-ins when the
    // driver's own cannot be read); they outlive the sender.
    const std::atomic<uint32_t>* pWriteMultiplier = nullptr;
    const std::atomic<uint32_t>* pWriteConstant = nullptr;
    // The sub-device the driver's requests go to.
    std::function<intptr_t()> requestHandle;
};

// Pause between retries of a piece the driver did not take.
constexpr uint32_t QV_USB_WRITE_RETRY_MS = 10;
// Whether a failed call's error means the sub-device is gone (unplugged or
// closed), so retrying it is pointless.
bool UsbDeviceGone(uint32_t error);

class TUsbSendThread : public TSenderThread {
public:
    TUsbSendThread(TQVLNK* owner, USB_SEND_SOURCE source, intptr_t handle, TSendChannel* channel);
    ~TUsbSendThread() override;

    // Points later device calls at another sub-device; a call in flight
    // finishes on the old one, which stays open until Close.
    void SetHandle(intptr_t h) { m_handle = h; }
    intptr_t Handle() const { return m_handle.load(); }

    // Retries of one piece: (multiplier x bytes + constant + 9) / 10, i.e.
    // the write time-out in 10 ms steps.
    static uint32_t RetryBudget(uint32_t multiplier, uint32_t constant, uint32_t bytes);

protected:
    int32_t WritePiece(const uint8_t* p, int32_t n) override;

private:
    USB_SEND_SOURCE m_usb;
    std::atomic<intptr_t> m_handle;
};

// TUsbSendThread: the sender of TQVUSB. Writes each piece to its sub-device
// with a retry budget taken from the driver's own write time-outs, and asks
// the driver how much went out when a write ends in its time-out (121).
#pragma once
#include <atomic>

#include "comm/sender_thread.h"

class TQVUSB;

class TUsbSendThread : public TSenderThread {
public:
    TUsbSendThread(TQVUSB* owner, intptr_t handle, TSendChannel* channel);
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
    TQVUSB* m_usb;
    std::atomic<intptr_t> m_handle;
};

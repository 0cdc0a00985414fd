// TUsbRecvThread: the receiver of TQVUSB. Reads receive-block-sized pieces
// from its sub-device (each read bounded by the driver's read time-outs)
// and queues what arrived.
#pragma once
#include <atomic>

#include "comm/receiver_thread.h"

class TUsbRecvThread : public TReceiverThread {
public:
    TUsbRecvThread(TQVLNK* owner, intptr_t handle, TRecvChannel* channel);
    ~TUsbRecvThread() override;

    void SetHandle(intptr_t h) { m_handle = h; }
    intptr_t Handle() const { return m_handle.load(); }

protected:
    int32_t ReadPiece(uint8_t* p, int32_t n) override;

private:
    std::atomic<intptr_t> m_handle;
};

// TUsbRecvThread: the receiver of TQVUSB. Reads receive-block-sized pieces
// from its sub-device and queues what arrived. Each read waits on the
// device until bytes land (up to kIdleReadMs, whatever the driver's short
// read time-outs), so an idle connection costs no polling; Close and a
// change of sub-device end the wait through VendorUsbCancelReads.
#pragma once
#include <atomic>

#include "comm/receiver_thread.h"

class TUsbRecvThread : public TReceiverThread {
public:
    // Longest single wait of an idle receiver on its device.
    static constexpr uint32_t kIdleReadMs = 10000;

    TUsbRecvThread(TQVLNK* owner, intptr_t handle, TRecvChannel* channel);
    ~TUsbRecvThread() override;

    void SetHandle(intptr_t h) { m_handle = h; }
    intptr_t Handle() const { return m_handle.load(); }

protected:
    int32_t ReadPiece(uint8_t* p, int32_t n) override;

private:
    std::atomic<intptr_t> m_handle;
};

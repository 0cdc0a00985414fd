#include "transports/usb_recv_thread.h"

#include "platform/vendor_usb_device.h"

TUsbRecvThread::TUsbRecvThread(TQVLNK* owner, intptr_t handle, TRecvChannel* channel)
    : TReceiverThread(owner, handle, channel), m_handle(handle) {}

TUsbRecvThread::~TUsbRecvThread() { Join(); }

int32_t TUsbRecvThread::ReadPiece(uint8_t* p, int32_t n) {
    uint32_t got = 0;
    uint32_t error = 0;
    // The driver endpoint completes every read itself (no pending state),
    // so a failed read simply delivers nothing.
    if (!qvplatform::VendorUsbReadWait(m_handle.load(), p, static_cast<uint32_t>(n), kIdleReadMs, &got, &error))
        return -1;
    return static_cast<int32_t>(got);
}

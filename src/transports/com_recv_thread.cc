#include "transports/com_recv_thread.h"

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace {
constexpr uint32_t kRxEventPauseMs = 1;
}  // namespace

TComRecvThread::TComRecvThread(TQVLNK* owner, qvplatform::SerialPort* port)
    : TCommThread(owner, port->Handle()), m_port(port) {
    m_port->SetEventMask(qvplatform::kSerialEventRxChar);
}

void TComRecvThread::Run() {
    while (!Terminated()) {
        uint32_t events = 0;
        if (!m_port->WaitEvent(&events, &bTerminate)) return;
        // Any wake without the receive event is the close clearing the mask.
        if (!(events & qvplatform::kSerialEventRxChar)) return;
        qvplatform::SleepMs(kRxEventPauseMs);
    }
}

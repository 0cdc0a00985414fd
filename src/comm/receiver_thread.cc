#include "comm/receiver_thread.h"

#include "comm/qvlnk.h"
#include "platform/clock.h"

void TReceiverThread::Idle() { qvplatform::SleepMs(1); }

int32_t TReceiverThread::ReadAndQueue(uint8_t* p, int32_t n) {
    const int32_t got = ReadPiece(p, n);
    if (got > 0) m_channel->Append(p, got);
    return got;
}

void TReceiverThread::Run() {
    std::vector<uint8_t> buf;
    while (!Terminated()) {
        // A full queue: the device keeps the rest until Read takes bytes out
        // (Take and Clear resume this thread; so does Close).
        if (!m_channel->HasRoom(this)) {
            Suspend();
            m_channel->ForgetWaiter(this);
            continue;
        }
        int32_t n = pOwner->GetRecvBlockSize();
        if (n < 1) n = 1;
        if (static_cast<int32_t>(buf.size()) < n) buf.resize(n);
        int32_t got = ReadAndQueue(buf.data(), n);
        if (got <= 0) {
            if (got < 0) pOwner->NoteFailure();
            Idle();
        }
    }
    m_channel->ForgetWaiter(this);
}

#include "comm/sender_thread.h"

#include "comm/qvlnk.h"
#include "platform/clock.h"

void TSenderThread::Run() {
    for (;;) {
        if (Terminated()) return;
        while (m_channel->ChunkCount() == 0) {
            if (Terminated()) return;
            Suspend();
            if (Terminated()) return;
        }
        int32_t n = pOwner->GetSendBlockSize();
        if (n < 1) n = 1;
        int32_t staged = m_channel->TakeChunk(n, this);
        if (staged == 0) continue;
        const uint8_t* p = m_channel->Staging();
        int32_t done = 0;
        while (done < staged && !bCancel) {
            if (Terminated()) return;
            int32_t piece = staged - done < n ? staged - done : n;
            int32_t w = WritePiece(p + done, piece);
            if (w == TSendChannel::kWriteFailed) {
                pOwner->NoteFailure();
                m_channel->Break();
                m_channel->ChunkDone(this);
                // Nothing more can go; Close stops the thread.
                while (!Terminated()) Suspend();
                return;
            }
            if (w > 0) {
                done += w;
                m_channel->CountWritten(w);
            }
            if (w < 0) pOwner->NoteFailure();
            if (w < piece) {
                if (Terminated()) return;
                qvplatform::SleepMs(1);
                if (Terminated()) return;
            }
        }
        m_channel->ChunkDone(this);
    }
}

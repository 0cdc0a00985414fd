#include "comm/response_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "comm/response_framer.h"
#include "comm/response_deadline.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "qvlnkapi.h"
#include "support/debug.h"

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr int32_t kReaderLevel = 20;

}  // namespace

int32_t TResponseReader::ClassifyByte(uint8_t b) { return TResponseFramer::ClassifyByte(b); }

bool TResponseReader::IsBusy(const TEngineContext& ctx) { return ctx.fReaderBusy.load() != 0; }

int32_t TResponseReader::ReadByte() { return NextByte(true); }

int32_t TResponseReader::ReadRawByte() { return NextByte(false); }

uint64_t TResponseReader::TimeoutMs() const {
    return static_cast<uint64_t>(m_comm.nResponseTimeout > 0 ? m_comm.nResponseTimeout : 0) * 1000;
}

int32_t TResponseReader::NextByte(bool dropFlowControl, uint64_t deadlineMs) {
    // The time-out runs from the start of the call: a dropped XON/XOFF does
    // not restart it. Between looks the reader waits until bytes land (or
    // the time is up), not a fixed pause.
    const uint64_t start = qvplatform::SteadyMillis();
    uint64_t limit = TimeoutMs();
    if (deadlineMs != 0) limit = deadlineMs > start ? std::min(limit, deadlineMs - start) : 0;
    for (;;) {
        uint8_t b = 0;
        int32_t got = 0;
        int32_t r = m_comm.Receive(&b, 1, &got);
        if (r == 1 && got == 1 && !(dropFlowControl && (b == kXon || b == kXoff))) return b;
        const uint64_t elapsed = qvplatform::SteadyMillis() - start;
        if (elapsed >= limit) return -1;
        if (got == 1) continue;   // a dropped XON/XOFF: look again at once
        m_comm.WaitReceive(static_cast<uint32_t>(std::min<uint64_t>(limit - elapsed, UINT32_MAX)));
    }
}

int32_t TResponseReader::Finish(int32_t kind, int32_t len, int32_t* pLen, End end) {
    m_end = end;
    if (pLen) *pLen = len;
    m_comm.Ctx().fReaderBusy.store(0);
    return kind;
}

int32_t TResponseReader::ReadResponse(uint8_t* pBuf, int32_t nBufSize, int32_t* pLen) {
    int32_t expected = 0;
    if (!m_comm.Ctx().fReaderBusy.compare_exchange_strong(expected, 1)) {
        m_end = End::Busy;
        if (pLen) *pLen = 0;
        return RESPONSE_NONE;
    }
    // The first byte may take the whole time-out; the rest of the response
    // must then keep up the minimum rate over the buffer's size.
    const uint64_t deadline =
        qvplatform::SteadyMillis() + ResponseBudgetMs(static_cast<uint64_t>(nBufSize > 0 ? nBufSize : 0), TimeoutMs());
    // Without a buffer nothing fits.
    const size_t room = pBuf && nBufSize > 0 ? static_cast<size_t>(nBufSize) : 0;
    TResponseFramer framer(room);
    for (;;) {
        int32_t b = NextByte(true, deadline);
        // Lets the port table's event handlers run during long reads.
        qvplatform::EventPumpPump();
        const int32_t n = static_cast<int32_t>(framer.Length());
        if (b < 0) {
            const bool late = qvplatform::SteadyMillis() >= deadline;
            if (m_comm.pDebug && framer.Kind() != RESPONSE_NONE)
                m_comm.pDebug->Print(kReaderLevel, late ? "  response not complete within its deadline after %d bytes\n"
                                                        : "  response cut off by time-out after %d bytes\n",
                                     n);
            return Finish(RESPONSE_NONE, 0, pLen, late ? End::Deadline : End::TimedOut);
        }
        const TResponseFramer::Step step = framer.Feed(static_cast<uint8_t>(b));
        if (step == TResponseFramer::Step::Skip) continue;
        // Collecting a status or a block: never past the caller's buffer.
        const size_t at = framer.Length() - 1;
        if (at < room)
            pBuf[at] = static_cast<uint8_t>(b);
        else if (at == room && room > 0 && !framer.SingleByte() && m_comm.pDebug)
            m_comm.pDebug->Print(kReaderLevel, "  response longer than its %d-byte buffer, dropped\n", nBufSize);
        const int32_t len = static_cast<int32_t>(framer.Length());
        if (step == TResponseFramer::Step::Done) {
            if (!framer.Overflowed()) return Finish(framer.Kind(), len, pLen, End::Complete);
            // A single byte without room is given up; a longer response was read whole.
            return Finish(RESPONSE_NONE, 0, pLen, framer.SingleByte() ? End::Overflow : End::TooLong);
        }
        if (step == TResponseFramer::Step::GiveUp) {
            if (m_comm.pDebug)
                m_comm.pDebug->Print(kReaderLevel, "  response runs on past %d bytes without its end, given up\n", len);
            return Finish(RESPONSE_NONE, 0, pLen, End::Overflow);
        }
    }
}

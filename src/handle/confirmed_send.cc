/*
 * Writes a job and then a question to the handle, and turns what comes back into one of three
 * outcomes: printed, held or unknown. Run takes turns between waiting for the question's answer
 * with Next and asking for the real-time status with ReadStatus. ReadStatus reads through Next as
 * well, so an answer that arrives among the status bytes still sets the shared flag. Once the flag
 * is set, a last status read decides between printed and held. Every way out of Run passes through
 * Finish, which measures from m_asked; that field is not reset, so one object serves one job.
 */
#include "handle/confirmed_send.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/response_reader.h"
#include "flashwriter/printer_commands.h"
#include "handle/printer_handle.h"
#include "platform/clock.h"

namespace {

// The words that open the reason text of a held job; QVLNK_HOLD_NONE and unknown values give an
// empty text, never null, since Run builds a std::string from it.
const char* HoldText(qvlnk_hold_reason r) {
    switch (r) {
    case QVLNK_HOLD_PAPER_END: return "paper end";
    case QVLNK_HOLD_COVER_OPEN: return "cover open";
    case QVLNK_HOLD_ERROR: return "printer error";
    case QVLNK_HOLD_OFF_LINE: return "off line";
    case QVLNK_HOLD_NONE: break;
    }
    return "";
}

}  // namespace

// Time on the link plus the margin: 19200 bytes at 1920 bytes a second take 10000 ms, which gives
// 20000 ms. The sum is capped in 64 bits before it is narrowed, and a speed of zero or less counts
// as 1, so the division holds.
int32_t TConfirmedSend::DerivedBound(size_t len, int64_t bytesPerSecond) {
    const int64_t onLink = static_cast<int64_t>(len) * 1000 / std::max<int64_t>(1, bytesPerSecond);
    return static_cast<int32_t>(std::min<int64_t>(onLink + kMarginMs, QVLNK_TIMEOUT_MAX));
}

// The order makes the reason the most specific one: a printer that is out of paper and therefore
// also off line is reported as paper end. Off line alone is left for last.
qvlnk_hold_reason TConfirmedSend::HoldReason(const qvlnk_printer_status& s) {
    if (s.paper_end || s.paper_end_stop) return QVLNK_HOLD_PAPER_END;
    if (s.cover_open) return QVLNK_HOLD_COVER_OPEN;
    if (s.error || s.recoverable_error || s.cutter_error || s.unrecoverable_error || s.auto_recoverable_error)
        return QVLNK_HOLD_ERROR;
    if (!s.online) return QVLNK_HOLD_OFF_LINE;
    return QVLNK_HOLD_NONE;
}

int64_t TConfirmedSend::LinkBytesPerSecond() const {
    const TTarget& t = m_h.Target();
    // Ten bits a byte on a serial line (start, eight data, stop).
    if (t.nKind == IF_COM) return std::max<int64_t>(1, t.BaudRate() / 10);
    return kOtherLinkBytesPerSecond;
}

// Sets *answered but never clears it, so the caller can pass the same flag through many reads.
// Only a block that starts with kNormalTextHeader counts as the answer; an empty response gives a
// first byte of 0.
qvlnk_result TConfirmedSend::Next(int32_t timeoutMs, int32_t* kind, uint8_t* first, bool* answered) {
    uint8_t buf[QV_RESPONSE_BUFFER];
    size_t len = 0;
    *kind = QVLNK_RESPONSE_NONE;
    qvlnk_result r = m_h.ReadResponse(buf, sizeof buf, &len, kind, timeoutMs);
    // An overlong block is still the answer: only its head matters.
    if (r == QVLNK_ERR_TOO_LONG && *kind == QVLNK_RESPONSE_BLOCK) r = QVLNK_OK;
    if (r != QVLNK_OK) return r;
    *first = len > 0 ? buf[0] : 0;
    if (*kind == QVLNK_RESPONSE_BLOCK && *first == qvcmd::kNormalTextHeader) *answered = true;
    return QVLNK_OK;
}

qvlnk_result TConfirmedSend::ReadStatus(uint8_t raw[TStatusDecoder::kAnswers], bool* answered, uint64_t deadline) {
    // The printer answers a real-time request once it has read that far: a
    // long job still in the link's buffers ahead of it delays the answer, so
    // the wait runs to the confirmation's own deadline when that is later.
    const uint64_t now = qvplatform::SteadyMillis();
    // A deadline of 0, or one already past, falls to the default here, and the next line raises
    // the wait to the handle's own time-out if that is longer.
    const int32_t wait = deadline > now ? static_cast<int32_t>(std::min<uint64_t>(deadline - now, QVLNK_TIMEOUT_MAX))
                                        : QVLNK_TIMEOUT_DEFAULT;
    const int32_t answerWait = std::max(wait, m_h.Options().timeout_ms);
    // One request at a time, numbered from 1: the next goes out only after the last was answered,
    // so raw[i] belongs to request i + 1.
    for (int32_t i = 0; i < TStatusDecoder::kAnswers; ++i) {
        const uint8_t request[3] = {qvcmd::kRealtimeStatusHead[0], qvcmd::kRealtimeStatusHead[1],
                                    static_cast<uint8_t>(i + 1)};
        qvlnk_result r = m_h.Write(request, sizeof request, QVLNK_TIMEOUT_DEFAULT);
        if (r != QVLNK_OK) return r;
        for (;;) {
            int32_t kind = 0;
            uint8_t first = 0;
            r = Next(answerWait, &kind, &first, answered);
            if (r != QVLNK_OK) return r;
            if (kind != QVLNK_RESPONSE_REALTIME_STATUS) continue;   // the answer, an automatic status
            raw[i] = first;
            break;
        }
    }
    return QVLNK_OK;
}

// Returns QVLNK_OK because held and unknown are results, not failures of the call. Where the link
// failed, Run ignores this value and returns the link's code.
qvlnk_result TConfirmedSend::Finish(qvlnk_send_result* result, qvlnk_send_outcome outcome, qvlnk_hold_reason hold,
                                    const std::string& reason) {
    result->outcome = outcome;
    result->hold_reason = hold;
    // Zero while the question has not gone out, as there is no start to measure from.
    result->waited_ms = m_asked ? static_cast<int32_t>(qvplatform::SteadyMillis() - m_asked) : 0;
    std::snprintf(result->reason, sizeof result->reason, "%s", reason.c_str());
    return QVLNK_OK;
}

qvlnk_result TConfirmedSend::Run(const void* data, size_t len, int32_t boundMs, qvlnk_send_result* result) {
    // The caller's size is kept aside because the clearing wipes it too; it also limits the
    // clearing to the record the caller really has.
    const uint32_t size = result->size;
    std::memset(result, 0, size);
    result->size = size;
    result->outcome = QVLNK_SEND_UNKNOWN;
    const std::string& name = m_h.Target().szText;
    result->bound_ms = boundMs > 0 ? std::min<int32_t>(boundMs, QVLNK_TIMEOUT_MAX) : DerivedBound(len, LinkBytesPerSecond());

    qvlnk_result r = m_h.Write(data, len, QVLNK_TIMEOUT_DEFAULT);
    if (r != QVLNK_OK) {
        Finish(result, QVLNK_SEND_UNKNOWN, QVLNK_HOLD_NONE, "the data was not all taken: " + m_h.LastError());
        return r;
    }
    // Set only when the whole job was taken; a write that fails part way leaves 0.
    result->bytes_written = static_cast<int64_t>(len);
    r = m_h.Write(qvcmd::kVersionText, sizeof qvcmd::kVersionText, QVLNK_TIMEOUT_DEFAULT);
    if (r != QVLNK_OK) {
        Finish(result, QVLNK_SEND_UNKNOWN, QVLNK_HOLD_NONE, "the question after the data was not taken: " + m_h.LastError());
        return r;
    }
    m_asked = qvplatform::SteadyMillis();
    const uint64_t deadline = m_asked + static_cast<uint64_t>(result->bound_ms);
    uint8_t raw[TStatusDecoder::kAnswers] = {};
    bool answered = false;
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    int32_t poll = kFirstStatusPollMs;
    while (!answered) {
        const uint64_t now = qvplatform::SteadyMillis();
        // Never past the deadline: with 30 ms left, a poll of 500 waits 30. With none left the
        // wait is 0, the read is skipped and the status is looked at once more.
        const int32_t wait = static_cast<int32_t>(std::min<uint64_t>(poll, deadline > now ? deadline - now : 0));
        // The waits run 50, 100, 200, 400, then 500 ms each.
        poll = std::min(poll * 2, kStatusPollMs);
        int32_t kind = 0;
        uint8_t first = 0;
        r = wait > 0 ? Next(wait, &kind, &first, &answered) : QVLNK_ERR_TIMEOUT;
        // Any response ends this wait. If it was the answer the loop ends, otherwise the wait
        // starts again without a status request.
        if (r == QVLNK_OK) continue;
        if (r != QVLNK_ERR_TIMEOUT) {
            Finish(result, QVLNK_SEND_UNKNOWN, QVLNK_HOLD_NONE,
                   "the connection failed before the printer confirmed: " + m_h.LastError());
            return r;
        }
        // No answer yet: a stopped printer says so at once; a busy one keeps
        // printing and is given its bound.
        r = ReadStatus(raw, &answered, deadline);
        if (r != QVLNK_OK) {
            Finish(result, QVLNK_SEND_UNKNOWN, QVLNK_HOLD_NONE, "no confirmation and no status: " + m_h.LastError());
            return r;
        }
        std::memcpy(result->raw_status, raw, sizeof raw);
        // The status just read may have been taken before the answer came, so it is not judged; a
        // new one is read after the loop.
        if (answered) break;
        TStatusDecoder::Decode(raw, &st);
        const qvlnk_hold_reason hold = HoldReason(st);
        if (hold != QVLNK_HOLD_NONE)
            return Finish(result, QVLNK_SEND_HELD, hold,
                          std::string(HoldText(hold)) + ": " + name + " stopped with data still to print");
        // Looked at only after the status, so a stopped printer is reported as held even when the
        // time is up.
        if (qvplatform::SteadyMillis() >= deadline)
            return Finish(result, QVLNK_SEND_UNKNOWN, QVLNK_HOLD_NONE,
                          name + " did not confirm within " + std::to_string(result->bound_ms) +
                              " ms (it reports on line with paper: still printing, or it lost the data)");
    }
    // Everything before the question was processed; printed only when the
    // printer is on line with paper after it.
    bool answeredAgain = false;   // one question went out: no second answer comes
    // Deadline 0: the question is answered, so nothing of the job is still ahead of these requests
    // and the job's bound no longer matters.
    r = ReadStatus(raw, &answeredAgain, 0);
    if (r != QVLNK_OK) {
        Finish(result, QVLNK_SEND_UNKNOWN, QVLNK_HOLD_NONE, "the printer confirmed, then gave no status: " + m_h.LastError());
        return r;
    }
    std::memcpy(result->raw_status, raw, sizeof raw);
    TStatusDecoder::Decode(raw, &st);
    const qvlnk_hold_reason hold = HoldReason(st);
    if (hold != QVLNK_HOLD_NONE)
        return Finish(result, QVLNK_SEND_HELD, hold,
                      std::string(HoldText(hold)) + ": " + name +
                          " stopped at the end of the data (its last part may not have printed)");
    return Finish(result, QVLNK_SEND_PRINTED, QVLNK_HOLD_NONE, "");
}

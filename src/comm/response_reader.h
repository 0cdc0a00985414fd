// TResponseReader: reads one printer response through a manager's Receive,
// one byte at a time with a per-byte time-out (the manager's
// nResponseTimeout), and tells its kind from the first byte: real-time
// status, four-byte automatic status, block ended by 00, or other byte.
// XON and XOFF are dropped wherever they occur. Single-entry for the whole
// process: a second reader started while one runs answers RESPONSE_NONE at
// once and does not disturb the first. Runs on the caller's thread and pumps
// its events after every byte.
#pragma once
#include <cstdint>

class TEngineContext;

class TQVComm;

// The response buffer of the connection export.
constexpr int32_t QV_RESPONSE_BUFFER = 516;
// Bytes of an overlong status or block read on past the buffer, looking for
// its end, before the reply is given up with the rest left on the line.
constexpr int32_t QV_RESPONSE_OVERRUN_MAX = 4096;

class TResponseReader {
public:
    explicit TResponseReader(TQVComm& comm) : m_comm(comm) {}

    // How the last ReadResponse ended.
    enum class End {
        Complete,   // a whole response
        TimedOut,   // no byte within the time-out
        Deadline,   // bytes kept coming, but the response not within its deadline
        TooLong,    // a whole response, longer than the buffer: dropped, the line in step
        Overflow,   // longer than the buffer and no end found within the overrun: given up
        Busy,       // another read was running
    };

    // One response into pBuf (nBufSize bytes, never more); its length to
    // *pLen. Returns the RESPONSE_* kind; RESPONSE_NONE with length 0 on a
    // time-out (also in the middle of a response), when another read is
    // running, when the response does not fit nBufSize (the rest of an
    // overlong block is read and dropped up to its 00, at most
    // QV_RESPONSE_OVERRUN_MAX bytes), or when it is not complete within its
    // deadline (ResponseBudgetMs of nBufSize after the per-byte time-out).
    int32_t ReadResponse(uint8_t* pBuf, int32_t nBufSize, int32_t* pLen);
    End LastEnd() const { return m_end; }
    // The next byte other than XON/XOFF as 0..255, or -1 on time-out.
    int32_t ReadByte();
    // The next byte as 0..255 (nothing dropped), or -1 on time-out.
    int32_t ReadRawByte();
    // 0 for XON and XOFF, else the kind 1..4 of the first byte b.
    static int32_t ClassifyByte(uint8_t b);
    // True while a ReadResponse runs on a manager of ctx.
    static bool IsBusy(const TEngineContext& ctx);
    // The per-byte time-out in ms (the manager's nResponseTimeout seconds, 0
    // when not positive): the first byte's allowance in a reply's budget.
    uint64_t TimeoutMs() const;

private:
    // -1 on time-out or when the steady clock passes deadlineMs (0: none).
    int32_t NextByte(bool dropFlowControl, uint64_t deadlineMs = 0);
    int32_t Finish(int32_t kind, int32_t len, int32_t* pLen, End end);

    TQVComm& m_comm;
    End m_end = End::Complete;
};

// TUdpReplyParser: the byte-by-byte reader of the status port's reply
// frames. It keeps its state between datagrams, so a frame may span
// datagrams and one datagram may hold several frames.
//
// Frame: "VANTO", kind letter, type (0..3), flag, command (2, big-endian),
// result (2), data length n (2), n data bytes. Only the first 512 data bytes
// are kept; the rest of a longer frame is read and dropped.
#pragma once
#include <cstdint>

class TUdpReplyParser {
public:
    static constexpr int32_t kPayloadSize = 512;
    // Reply kind numbers of the kind letters.
    static constexpr int32_t kKindProbe = 0;      // "p"
    static constexpr int32_t kKindInfo = 1;       // "i"
    static constexpr int32_t kKindQuery = 2;      // "q"
    static constexpr int32_t kKindStatus = 3;     // "s"
    static constexpr int32_t kKindCommand = 4;    // "c"
    static constexpr int32_t kKindNotice = 5;     // "n"
    // Listing forms of a probe reply.
    static constexpr int32_t kFormNone = 0;
    static constexpr int32_t kFormA = 1;   // result 0, payload begins "WD-T"
    static constexpr int32_t kFormB = 2;   // result 0xE000, payload byte 61 = 4

    // Takes one byte. When it completes a frame with flag 0 whose (kind,
    // type, command) is in the reply table, returns that row's reply id
    // (1..8); otherwise 0.
    int32_t Feed(uint8_t b);
    // True when the last byte fed completed a frame (matched or not).
    bool FrameComplete() const { return bComplete; }
    // Which probe-reply form the completed frame is (kFormNone otherwise).
    int32_t ListingForm() const;
    // The reply id of (kind, type, command), 0 when the table has no row.
    static int32_t MatchReply(int32_t kind, int32_t type, int32_t command);

    int32_t nState = 0;
    int32_t nKind = 0;
    int32_t nType = 0;
    int32_t nFlag = 0;
    int32_t nCommand = 0;
    int32_t nResult = 0;
    int32_t nLength = 0;
    uint8_t byPayload[kPayloadSize] = {};
    int32_t nRemain = 0;

private:
    int32_t Dispatch();
    bool bComplete = false;
};

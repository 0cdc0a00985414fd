/*
 * Reads reply frames with a state machine that takes one byte per call. States 0 to 4 match the
 * signature, 10 to 61 collect the header fields, and 70 counts off the data. Dispatch ends a frame
 * and looks up its reply id. The fields stay readable until the next Feed call, which starts by
 * clearing them, so a caller has to use them before feeding on.
 */
#include "transports/udp_reply_parser.h"

#include <cstring>

namespace {

// The ids in the table are TUdpChannel's kId constants written as numbers (4 is kIdFlow), so the
// two have to change together.
struct ReplyRow {
    int32_t kind;
    int32_t type;
    int32_t command;
    int32_t id;
};

// (kind, type, command) -> reply id. The row for 0x0017 lets the in-use
// check of Open receive its answer.
constexpr ReplyRow kReplyTable[] = {
    {TUdpReplyParser::kKindCommand, 3, 0x0015, 4},
    {TUdpReplyParser::kKindQuery, 3, 0x0020, 5},
    {TUdpReplyParser::kKindQuery, 3, 0x0000, 1},
    {TUdpReplyParser::kKindQuery, 3, 0x0001, 2},
    {TUdpReplyParser::kKindCommand, 3, 0x0012, 3},
    {TUdpReplyParser::kKindQuery, 0, 0x0000, 6},
    {TUdpReplyParser::kKindQuery, 3, 0x0017, 8},
};

constexpr char kSignature[] = "VANTO";
// An array without a terminator, so sizeof gives the 4 bytes to compare.
constexpr uint8_t kFormATag[] = {'W', 'D', '-', 'T'};
constexpr int32_t kFormBByte = 61;
constexpr uint8_t kFormBValue = 4;
constexpr int32_t kResultOk = 0x0000;
constexpr int32_t kResultSecondForm = 0xE000;

// Replies carry lower-case letters, requests upper-case ones, so a frame with a request's 'Q' is
// dropped at this byte.
int32_t KindOf(uint8_t letter) {
    switch (letter) {
        case 'c': return TUdpReplyParser::kKindCommand;
        case 'i': return TUdpReplyParser::kKindInfo;
        case 'n': return TUdpReplyParser::kKindNotice;
        case 'p': return TUdpReplyParser::kKindProbe;
        case 'q': return TUdpReplyParser::kKindQuery;
        case 's': return TUdpReplyParser::kKindStatus;
        default: return -1;
    }
}

}  // namespace

// Ids start at 1, which leaves 0 free for no match. Query, type 3, command 0x0020 gives 5; a probe
// has no row and gives 0.
int32_t TUdpReplyParser::MatchReply(int32_t kind, int32_t type, int32_t command) {
    for (const ReplyRow& row : kReplyTable)
        if (row.kind == kind && row.type == type && row.command == command) return row.id;
    return 0;
}

int32_t TUdpReplyParser::Dispatch() {
    bComplete = true;
    nState = 0;
    // A frame with a nonzero flag still counts as complete, but gets no reply id and so is not
    // delivered.
    if (nFlag != 0) return 0;
    return MatchReply(nKind, nType, nCommand);
}

int32_t TUdpReplyParser::Feed(uint8_t b) {
    bComplete = false;
    switch (nState) {
        case 0:
            nKind = nType = nFlag = nCommand = nResult = nLength = 0;
            std::memset(byPayload, 0, sizeof byPayload);
            nState = b == kSignature[0] ? 1 : 0;
            return 0;
        case 1:
        case 2:
        case 3:
            nState = b == static_cast<uint8_t>(kSignature[nState]) ? nState + 1 : 0;
            return 0;
        case 4:
            nState = b == static_cast<uint8_t>(kSignature[4]) ? 10 : 0;
            return 0;
        case 10: {
            int32_t kind = KindOf(b);
            if (kind < 0) {
                nState = 0;
            } else {
                nKind = kind;
                nState = 20;
            }
            return 0;
        }
        case 20:
            if (b <= 3) {
                nType = b;
                nState = 30;
            } else {
                nState = 0;
            }
            return 0;
        case 30:
            nFlag = b;
            nState = 40;
            return 0;
        case 40:
            // The high byte comes first: 0x01 then 0x02 makes 0x0102, or 258.
            nCommand = b * 256;
            nState = 41;
            return 0;
        case 41:
            nCommand += b;
            nState = 50;
            return 0;
        case 50:
            nResult = b * 256;
            nState = 51;
            return 0;
        case 51:
            nResult += b;
            nState = 60;
            return 0;
        case 60:
            nLength = b * 256;
            nState = 61;
            return 0;
        case 61:
            nLength += b;
            nRemain = nLength;
            // Without data no further byte belongs to this frame, so it has to end here; state 70
            // would take the next frame's first byte.
            if (nLength == 0) return Dispatch();
            nState = 70;
            return 0;
        case 70: {
            int32_t at = nLength - nRemain;
            // Bytes past the buffer are consumed, not stored.
            if (at < kPayloadSize) byPayload[at] = b;
            // Dropped bytes count too, so the frame's end is still found: with length 600, bytes 0
            // to 511 are stored, 512 to 599 are skipped, and nLength stays 600.
            if (--nRemain == 0) return Dispatch();
            return 0;
        }
        default:
            nState = 0;
            return 0;
    }
}

int32_t TUdpReplyParser::ListingForm() const {
    if (!bComplete || nKind != kKindProbe || nType != 0 || nFlag != 0 || nCommand != 0) return kFormNone;
    if (nResult == kResultOk && nLength >= 4 && std::memcmp(byPayload, kFormATag, sizeof kFormATag) == 0)
        return kFormA;
    // No length test is needed: the payload is zeroed before each frame, so byte 61 can be 4 only
    // if at least 62 data bytes came.
    if (nResult == kResultSecondForm && byPayload[kFormBByte] == kFormBValue) return kFormB;
    return kFormNone;
}

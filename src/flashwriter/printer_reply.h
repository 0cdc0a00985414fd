// PRINTER_REPLY: one classified reply of the printer as the firmware writer
// reads it, with the shape tests the identification and protocol use.
#pragma once
#include <cstdint>
#include <string>

class TQVComm;

// Large enough for every reply the writer asks for; a longer block is a
// failed read.
constexpr int32_t kReplyBufferSize = 516;

struct PRINTER_REPLY {
    int32_t nKind = 0;   // RESPONSE_* of the response reader
    int32_t nLen = 0;
    uint8_t Data[kReplyBufferSize] = {};

    bool IsNone() const { return nKind == 0; }
    bool IsAutoStatus() const { return nKind == 2; }
    bool IsBlock() const { return nKind == 3; }
    // A real-time status byte or any other single byte.
    bool IsSingleByte() const { return (nKind == 1 || nKind == 4) && nLen == 1; }
    // A block of exactly header, value, 00.
    bool IsValueBlock(uint8_t header) const {
        return IsBlock() && nLen == 3 && Data[0] == header && Data[2] == 0x00;
    }
    // A block of at least 2 bytes starting with header: a text reply.
    bool IsTextBlock(uint8_t header) const { return IsBlock() && nLen >= 2 && Data[0] == header; }
    // The bytes between the header and the final 00 of a text block.
    std::string Text(int32_t headerLen) const {
        if (nLen <= headerLen) return std::string();
        int32_t end = nLen;
        if (Data[end - 1] == 0x00) --end;
        return std::string(reinterpret_cast<const char*>(Data) + headerLen, reinterpret_cast<const char*>(Data) + end);
    }
};

// Reads one reply with the manager's response time-out.
PRINTER_REPLY ReadReply(TQVComm& comm);
// Next raw byte (nothing dropped) 0..255, or -1 on time-out.
int32_t ReadRawReplyByte(TQVComm& comm);

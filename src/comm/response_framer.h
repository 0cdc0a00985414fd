// TResponseFramer: where one printer response begins and ends, fed one
// received byte at a time. The first byte other than XON/XOFF tells the
// kind: a real-time status or another single byte is whole at once, an
// automatic status after four bytes, a block at its first 00. XON and XOFF
// are flow control wherever they come, never part of a response. Shared by
// the response reader and the handle interface, so that both frame alike.
// The caller keeps the bytes; the framer counts them against the caller's
// capacity and gives up on an overlong one that shows no end.
#pragma once
#include <cstddef>
#include <cstdint>

class TResponseFramer {
public:
    // capacity: the bytes the caller can keep.
    explicit TResponseFramer(size_t capacity) : m_capacity(capacity) {}

    enum class Step {
        Skip,     // XON or XOFF: not part of the response
        More,     // part of the response, more to come
        Done,     // the response's last byte
        GiveUp,   // past the capacity by QV_RESPONSE_OVERRUN_MAX without an end
    };
    Step Feed(uint8_t b);

    // 0 for XON and XOFF, else the RESPONSE_* kind 1..4 of a first byte b.
    static int32_t ClassifyByte(uint8_t b);

    // The RESPONSE_* kind; RESPONSE_NONE before the first byte.
    int32_t Kind() const { return m_kind; }
    // The response's bytes so far (the last one fed is at Length() - 1).
    size_t Length() const { return m_length; }
    // More bytes than the capacity.
    bool Overflowed() const { return m_length > m_capacity; }
    // The kind is whole with its first byte.
    bool SingleByte() const;

private:
    size_t m_capacity;
    int32_t m_kind = 0;
    size_t m_length = 0;
};

// The status-reply parser, one table of byte streams: frames split across
// datagrams, several per datagram, broken signatures, dropped kinds, types
// and flags, oversized payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transports/udp_reply_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one reply as it travels: the five signature bytes, kind, type and flag, then three 16-bit
// words, so the header is 14 bytes and data begins at offset 14. The split points used in the
// tests count on that size. A negative declaredLength means the length word is taken from data.
Bytes Frame(char kind, uint8_t type, uint8_t flag, uint16_t command, uint16_t result, const Bytes& data,
            int declaredLength = -1) {
    Bytes f = {'V', 'A', 'N', 'T', 'O', static_cast<uint8_t>(kind), type, flag};
    uint16_t len = declaredLength < 0 ? static_cast<uint16_t>(data.size()) : static_cast<uint16_t>(declaredLength);
    // High byte first: a length of 600 (0x0258) goes out as 02 58.
    for (uint16_t v : {command, result, len}) {
        f.push_back(static_cast<uint8_t>(v >> 8));
        f.push_back(static_cast<uint8_t>(v));
    }
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What the parser held at the moment it reported a reply, copied out because the parser goes on to
// reuse its fields.
struct Delivery {
    int32_t id;
    int32_t result;
    int32_t length;
    uint8_t first;
};

// Each inner vector is one datagram; expected lists the deliveries of the whole stream in order,
// wherever the datagram borders fall.
struct ParserCase {
    const char* name;
    std::vector<Bytes> datagrams;
    std::vector<Delivery> expected;
};

std::vector<Delivery> ParseAll(const std::vector<Bytes>& datagrams) {
    // One parser serves all datagrams of a case, so a frame begun in one can be finished by the
    // next. A parser per datagram would fail the split cases.
    TUdpReplyParser p;
    std::vector<Delivery> got;
    for (const Bytes& d : datagrams)
        for (uint8_t b : d) {
            // Feed gives a nonzero id on the byte that completes a reply and 0 otherwise, so the
            // fields are read before the next byte goes in. With no data, byPayload[0] is still
            // read, and the length 0 case expects 0 there.
            int32_t id = p.Feed(b);
            if (id) got.push_back({id, p.nResult, p.nLength, p.byPayload[0]});
        }
    return got;
}

TEST(UdpReplyParser, TableOfStreams) {
    const Bytes online = Frame('q', 3, 0, 0x0020, 0, {0x00});
    const Bytes flow = Frame('c', 3, 0, 0x0015, 0, {0x01});
    const Bytes big(600, 0xAB);
    // In the last row the first 10 bytes end after the command word. By the layout, the next
    // frame's "VANT" then falls where result and length belong, and "NT" reads as 0x4E54, or 20052
    // bytes of data. Only 11 bytes follow, so nothing is delivered.
    const std::vector<ParserCase> cases = {
        {"ready reply", {online}, {{5, 0, 1, 0x00}}},
        {"header in one datagram, data in the next",
         {Bytes(online.begin(), online.begin() + 14), Bytes(online.begin() + 14, online.end())},
         {{5, 0, 1, 0x00}}},
        {"split inside the header", {Bytes(online.begin(), online.begin() + 7), Bytes(online.begin() + 7, online.end())},
         {{5, 0, 1, 0x00}}},
        {"two replies in one datagram", {Cat({online, flow})}, {{5, 0, 1, 0x00}, {4, 0, 1, 0x01}}},
        {"data length 0 delivered at the last header byte", {Frame('c', 3, 0, 0x0012, 0, {})}, {{3, 0, 0, 0x00}}},
        {"type 4 dropped", {Frame('q', 4, 0, 0x0020, 0, {0x00})}, {}},
        {"flag 01 dropped", {Frame('q', 3, 1, 0x0020, 0, {0x00})}, {}},
        {"unknown kind letter dropped", {Frame('x', 3, 0, 0x0020, 0, {0x00})}, {}},
        {"no table row (c 3 0016) dropped", {Frame('c', 3, 0, 0x0016, 0, {})}, {}},
        {"probe reply only listed", {Frame('p', 0, 0, 0x0000, 0, {'W', 'D', '-', 'T'})}, {}},
        {"identity reply, second result form", {Frame('q', 0, 0, 0x0000, 0xE000, {0x41})}, {{6, 0xE000, 1, 0x41}}},
        {"in-use reply has its row", {Frame('q', 3, 0, 0x0017, 0, {0, 0, 1, 0})}, {{8, 0, 4, 0x00}}},
        {"garbage before a frame", {Cat({Bytes{0x00, 'V', 'A', 0x13}, online})}, {{5, 0, 1, 0x00}}},
        // The byte that breaks the signature is not looked at as a new "V".
        {"VVANTO loses the frame", {Cat({Bytes{'V'}, online})}, {}},
        {"oversized payload consumed to its end, next frame intact",
         {Cat({Frame('q', 3, 0, 0x0001, 0, big), online})},
         {{2, 0, 600, 0xAB}, {5, 0, 1, 0x00}}},
        {"frame cut short, then a new one", {Bytes(online.begin(), online.begin() + 10), online}, {}},
    };
    for (const ParserCase& c : cases) {
        std::vector<Delivery> got = ParseAll(c.datagrams);
        // Must stop the test on a mismatch, since the loop below indexes both lists by got.size().
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, c.expected[i].id) << c.name << " #" << i;
            EXPECT_EQ(got[i].result, c.expected[i].result) << c.name << " #" << i;
            EXPECT_EQ(got[i].length, c.expected[i].length) << c.name << " #" << i;
            EXPECT_EQ(got[i].first, c.expected[i].first) << c.name << " #" << i;
        }
    }
}

TEST(UdpReplyParser, OversizedPayloadKeepsOnlyTheBuffer) {
    TUdpReplyParser p;
    Bytes data(700);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    Bytes f = Frame('q', 3, 0, 0x0001, 0, data);
    int32_t id = 0;
    // Each byte overwrites id, so the 2 checked below proves that delivery came on the very last
    // byte, not when the buffer filled up.
    for (uint8_t b : f) id = p.Feed(b);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(p.nLength, 700);
    // 511 cast to a byte is 0xFF. Had later bytes kept landing in this slot, it would hold the
    // last one, 699, which is 0xBB.
    EXPECT_EQ(p.byPayload[511], static_cast<uint8_t>(511));
}

TEST(UdpReplyParser, ListingFormsOfCompleteProbeRepliesOnly) {
    Bytes formA(64, 0);
    std::memcpy(formA.data(), "WD-T22", 6);
    Bytes formB(64, 0);
    // Apart from this byte the payload is zero, and the form is expected only together with result
    // 0xE000; the same payload with result 0 gives none.
    formB[61] = 4;
    struct Case {
        const char* name;
        Bytes stream;
        int32_t form;
    } cases[] = {
        {"form A", Frame('p', 0, 0, 0, 0x0000, formA), TUdpReplyParser::kFormA},
        {"form B", Frame('p', 0, 0, 0, 0xE000, formB), TUdpReplyParser::kFormB},
        {"form B payload with result 0", Frame('p', 0, 0, 0, 0x0000, formB), TUdpReplyParser::kFormNone},
        {"form A payload under kind q", Frame('q', 0, 0, 0, 0x0000, formA), TUdpReplyParser::kFormNone},
        {"flag set", Frame('p', 0, 1, 0, 0x0000, formA), TUdpReplyParser::kFormNone},
    };
    for (const Case& c : cases) {
        // A new parser for each case keeps a form found earlier from passing for this one.
        TUdpReplyParser p;
        for (uint8_t b : c.stream) p.Feed(b);
        EXPECT_EQ(p.ListingForm(), c.form) << c.name;
    }
    // A datagram that ends inside a probe reply lists nothing yet; the rest
    // completes it once.
    Bytes f = Frame('p', 0, 0, 0, 0x0000, formA);
    TUdpReplyParser p;
    // 30 bytes are the 14 of the header and 16 of the 64 data bytes, so "WD-T22" has already
    // arrived and the form must still be withheld.
    for (size_t i = 0; i < 30; ++i) p.Feed(f[i]);
    EXPECT_EQ(p.ListingForm(), TUdpReplyParser::kFormNone);
    for (size_t i = 30; i < f.size(); ++i) p.Feed(f[i]);
    EXPECT_EQ(p.ListingForm(), TUdpReplyParser::kFormA);
}

}  // namespace

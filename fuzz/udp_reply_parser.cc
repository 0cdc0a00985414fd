// Status-port replies: the input is cut into datagrams (the first byte picks
// the datagram size), fed to the reply parser; matched frames go through the
// channel's mailbox, probe replies through the listing texts.
#include <cstddef>
#include <cstdint>

#include "transports/udp_channel.h"
#include "transports/udp_reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TUdpChannel channel;
    if (size < 1) return 0;
    const size_t datagram = 1 + data[0] % 64;
    TUdpReplyParser parser;
    uint8_t fetched[TUdpChannel::kDataSize];
    for (size_t at = 1; at < size; at += datagram) {
        const size_t end = at + datagram < size ? at + datagram : size;
        for (size_t i = at; i < end; ++i) {
            int32_t id = parser.Feed(data[i]);
            if (id > 0) {
                channel.Deliver(id, parser.nResult, parser.nLength, parser.byPayload);
                int32_t result = 0, length = 0;
                channel.Fetch(id, &result, &length, fetched);
            }
        }
        if (parser.ListingForm() != TUdpReplyParser::kFormNone) {
            (void)TUdpChannel::MacText(parser.byPayload + 40);
            (void)TUdpChannel::VersionText(parser.byPayload[36], parser.byPayload[37]);
        }
    }
    return 0;
}

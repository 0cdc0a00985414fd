/*
 * Reads one classified reply into a fixed buffer, with length 0 when none came, or a single raw
 * byte.
 */
#include "flashwriter/printer_reply.h"

#include "comm/response_reader.h"

PRINTER_REPLY ReadReply(TQVComm& comm) {
    PRINTER_REPLY r;
    TResponseReader reader(comm);
    r.nKind = reader.ReadResponse(r.Data, kReplyBufferSize, &r.nLen);
    if (r.nKind == 0) r.nLen = 0;
    return r;
}

int32_t ReadRawReplyByte(TQVComm& comm) { return TResponseReader(comm).ReadRawByte(); }

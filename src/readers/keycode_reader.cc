#include "readers/keycode_reader.h"

#include <cstring>

#include "comm/qvcomm.h"
#include "comm/response_deadline.h"
#include "comm/response_reader.h"
#include "platform/clock.h"
#include "readers/reader_console.h"
#include "comm/engine_context.h"
#include "flashwriter/printer_commands.h"
#include "support/debug.h"

namespace {

constexpr auto& kRequest = qvcmd::kKeycodeRequest;
// Asked when a block does not come, to bring the printer back to answering.
constexpr auto& kPrinterIdQuery = qvcmd::kPrinterId;
constexpr int32_t kPrinterIdReplyMax = 3;
constexpr auto& kAck = qvcmd::kBlockAck;
constexpr uint8_t kMark0 = qvcmd::kKeycodeMark[0];
constexpr uint8_t kMark1 = qvcmd::kKeycodeMark[1];
using qvcmd::kClassLast;
using qvcmd::kClassMore;
constexpr size_t kTextAt = 3;

constexpr int32_t kProgressSent = 100;
constexpr int32_t kProgressStart = 300;
constexpr int32_t kProgressStep = 100;
// A long list counts past the scale; what is reported stays on it.
constexpr int32_t kProgressMax = 1000;

void ReportClamped(const TQVComm& comm, int32_t progress) {
    comm.Ctx().PlainProgress(progress < kProgressMax ? progress : kProgressMax);
}

}  // namespace

void TKeycodeReader::Console(const char* szText) { ReaderConsole(&m_comm, szText); }

bool TKeycodeReader::SendBytes(const uint8_t* pData, size_t nLen) {
    int32_t written = 0;
    m_comm.Send(pData, static_cast<int32_t>(nLen), &written);
    return written == static_cast<int32_t>(nLen);
}

int32_t TKeycodeReader::Read(char* pBuffer, int32_t* pLength, size_t nCapacity) {
    if (!pBuffer || !pLength) return KC_READ_FAILED;
    if (!SendBytes(kRequest, sizeof kRequest)) {
        Console("Write64 Error\n");
        return KC_READ_FAILED;
    }
    m_comm.Ctx().PlainProgress(kProgressSent);

    TResponseReader reader(m_comm);
    uint8_t reply[kReplyMax];
    size_t total = 0;
    int32_t progress = kProgressStart;
    // Each block but the last carries text, so a list that fits needs no
    // more blocks than this; a printer repeating empty blocks ends here.
    const size_t maxBlocks = nCapacity + 1;
    // Blocks that each come in time could still add up to hours: the whole
    // list has a deadline of twice its room at the minimum rate.
    const uint64_t deadline =
        qvplatform::SteadyMillis() +
        ResponseBudgetMs(2 * (static_cast<uint64_t>(nCapacity) + kReplyMax), 2 * reader.TimeoutMs());
    for (size_t block = 0;; ++block) {
        if (block >= maxBlocks) {
            if (m_comm.pDebug) m_comm.pDebug->Print(kReaderLogLevel, "  key code: too many blocks\n");
            return KC_READ_FAILED;
        }
        if (qvplatform::SteadyMillis() >= deadline) {
            if (m_comm.pDebug)
                m_comm.pDebug->Print(kReaderLogLevel, "  key code: list not complete within its deadline\n");
            return KC_READ_FAILED;
        }
        std::memset(reply, 0, sizeof reply);
        int32_t len = 0;
        if (reader.ReadResponse(reply, static_cast<int32_t>(sizeof reply), &len) != RESPONSE_BLOCK) {
            SendBytes(kPrinterIdQuery, sizeof kPrinterIdQuery);
            uint8_t discard[kPrinterIdReplyMax];
            int32_t got = 0;
            m_comm.Receive(discard, kPrinterIdReplyMax, &got);
            if (m_comm.pDebug) m_comm.pDebug->Print(kReaderLogLevel, "  key code: no block after %zu bytes\n", total);
            return KC_READ_FAILED;
        }
        progress += kProgressStep;
        ReportClamped(m_comm, progress);
        if (len < static_cast<int32_t>(kTextAt) + 1 || reply[0] != kMark0 || reply[1] != kMark1 ||
            (reply[2] != kClassMore && reply[2] != kClassLast)) {
            if (m_comm.pDebug) m_comm.pDebug->Print(kReaderLogLevel, "  key code: block of no known class\n");
            return KC_READ_FAILED;
        }
        const bool last = reply[2] == kClassLast;
        if (!last && !SendBytes(kAck, sizeof kAck)) return KC_READ_FAILED;
        // The text runs from byte 3 up to the block's NUL.
        const size_t text = static_cast<size_t>(len) - 1 - kTextAt;
        if (text > nCapacity - total) {
            if (m_comm.pDebug)
                m_comm.pDebug->Print(kReaderLogLevel, "  key code: list longer than %zu bytes refused\n", nCapacity);
            return KC_READ_FAILED;
        }
        std::memcpy(pBuffer + total, reply + kTextAt, text);
        total += text;
        progress += kProgressStep;
        ReportClamped(m_comm, progress);
        if (last) {
            *pLength = static_cast<int32_t>(total);
            return KC_READ_OK;
        }
    }
}

int32_t ReadKeycode(TQVComm& comm, char* pBuffer, int32_t* pLength, size_t nCapacity) {
    TKeycodeReader reader(comm);
    return reader.Read(pBuffer, pLength, nCapacity);
}

#include "readers/nv_graphics_reader.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "comm/response_deadline.h"
#include "comm/response_reader.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "readers/bmp_writer.h"
#include "readers/reader_console.h"
#include "flashwriter/printer_commands.h"
#include "support/debug.h"
#include "support/default_init_allocator.h"
#include "support/zlib_binder.h"

namespace {

constexpr auto& kRequestHead = qvcmd::kNvGraphicsRequestHead;
constexpr uint8_t kRequestTail = qvcmd::kNvGraphicsRequestTail;
constexpr auto& kAck = qvcmd::kBlockAck;
// The preamble leaves the printer as the identification found it.
constexpr auto& kFinish = qvcmd::kPreamble;

constexpr uint8_t kFramedMark0 = qvcmd::kNvFramedMark[0];
constexpr uint8_t kFramedMark1 = qvcmd::kNvFramedMark[1];
constexpr uint8_t kTextMark0 = qvcmd::kNvTextMark[0];
constexpr uint8_t kTextMark1 = qvcmd::kNvTextMark[1];
using qvcmd::kClassLast;
using qvcmd::kClassMore;
using qvcmd::kClassReply;
constexpr uint8_t kSep = qvcmd::kFieldSeparator;

// Offsets of the data in a framed reply and in a text reply.
constexpr size_t kTextHead = 3;

// Points on a progress scale of 1000. ReadFramed reaches the same 900 through its factor 9 / 10,
// so a change here must be matched there.
constexpr int32_t kProgressTransfer = 900;
constexpr int32_t kProgressInflated = 950;
constexpr int32_t kProgressDots = 975;

// Serial write time-out during the transfer by baud index.
uint32_t TransferWriteTimeout(int32_t baud) {
    // Each step up in baud index halves the time allowed, from 64 seconds at index 0 to 4 seconds
    // from index 4 on.
    switch (baud) {
        case 0: return 64000;
        case 1: return 32000;
        case 2: return 16000;
        case 3: return 8000;
        default: return 4000;
    }
}
constexpr uint32_t kTransferReadMultiplier = 1;
constexpr uint32_t kTransferReadConstant = 2000;
constexpr uint32_t kTransferWriteMultiplier = 0;

bool KeyCodeChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
}

// Gives 0 to 15, or -1 for any other character, so that a bad digit can be told from a real 0.
int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The identification the first reply's data must start with.
bool FirstReplyMatches(const std::vector<uint8_t>& d, char kc1, char kc2) {
    // Only the start is compared; whatever follows the last separator is ignored. The key code
    // echoed here ties the reply to this request.
    const uint8_t want[] = {'F', static_cast<uint8_t>(kc1), static_cast<uint8_t>(kc2), kSep, '4', '9', kSep};
    if (d.size() < sizeof want) return false;
    for (size_t i = 0; i < sizeof want; ++i)
        if (d[i] != want[i]) return false;
    return true;
}

}  // namespace

void TNVGraphicsReader::Console(const char* szText) { ReaderConsole(&m_comm, szText); }

void TNVGraphicsReader::Log(const char* szFormat, ...) {
    if (!m_comm.pDebug) return;
    va_list ap;
    va_start(ap, szFormat);
    m_comm.pDebug->VPrint(kReaderLogLevel, szFormat, ap);
    va_end(ap);
}

// A partly taken send counts as a failure. written starts at 0, so a Send that reports nothing
// also fails for a non-empty request.
bool TNVGraphicsReader::SendBytes(const void* pData, size_t nLen) {
    int32_t written = 0;
    m_comm.Send(pData, static_cast<int32_t>(nLen), &written);
    if (written != static_cast<int32_t>(nLen)) {
        Log("  NV graphics: send took %d of %zu bytes\n", written, nLen);
        return false;
    }
    return true;
}

void TNVGraphicsReader::ApplyTransferTimeouts() {
    COMM_SETTING& s = m_comm.Setting;
    m_timeoutsReplaced = true;
    s.ReadTimeoutMultiplier = kTransferReadMultiplier;
    s.ReadTimeoutConstant = kTransferReadConstant;
    s.WriteTimeoutMultiplier = kTransferWriteMultiplier;
    s.WriteTimeoutConstant = TransferWriteTimeout(s.BaudRate);
    for (int32_t kind : {IF_COM, IF_LPT, IF_PH}) m_comm.Ports().SetCommSetting(kind, &s);
}

void TNVGraphicsReader::RestoreTimeouts() {
    if (!m_timeoutsReplaced) return;
    m_timeoutsReplaced = false;
    // The transfer's 2000 ms + 1 ms a byte would otherwise stay on the port:
    // every later read that waits for silence (a drain) would wait that long.
    // The ports go back to the manager's own time-outs, each kind its own
    // (the record's fields hold only the last kind's, so they cannot be
    // handed back as they are).
    m_comm.SetDefaultTimeouts();
}

bool TNVGraphicsReader::ReadFramed(size_t nCap, uint8_t* pClass, std::vector<uint8_t>* pData) {
    uint8_t head[kFramedHead];
    size_t have = 0;
    uint32_t silentSince = qvplatform::TickCount();
    for (int32_t attempt = 0;; ++attempt) {
        int32_t got = 0;
        m_comm.Receive(head + have, static_cast<int32_t>(kFramedHead - have), &got);
        if (got > 0) have += static_cast<size_t>(got);
        if (have >= kFramedHead) break;
        if (attempt + 1 >= kHeadAttempts || qvplatform::TickCount() - silentSince >= kReplySilenceCapMs) {
            Console("Read error\n");
            return false;
        }
        qvplatform::SleepMs(nPollPauseMs);
    }
    if (head[0] != kFramedMark0 || head[1] != kFramedMark1) {
        Log("  NV graphics: reply head %02X %02X is not a framed reply\n", head[0], head[1]);
        return false;
    }
    const size_t length = static_cast<size_t>(head[3]) | (static_cast<size_t>(head[4]) << 8);
    const size_t total = kFramedHead + length;
    if (total > nCap) {
        Log("  NV graphics: reply of %zu bytes exceeds %zu\n", total, nCap);
        return false;
    }
    ApplyTransferTimeouts();

    pData->assign(length, 0);
    size_t received = kFramedHead;
    int32_t idle = 0;
    silentSince = qvplatform::TickCount();
    // However the bytes trickle in, the reply has its deadline: the silence
    // the attempts allow and its length at the minimum rate.
    const uint64_t deadline = EarlierDeadline(
        qvplatform::SteadyMillis() + ResponseBudgetMs(total, static_cast<uint64_t>(kRestAttempts) * kPollPauseMs));
    while (received < total) {
        if (qvplatform::SteadyMillis() >= deadline) {
            Log("  NV graphics: reply not complete within its deadline (%zu of %zu bytes)\n", received, total);
            Console("Can not Read.\n");
            return false;
        }
        int32_t got = 0;
        m_comm.Receive(pData->data() + (received - kFramedHead), static_cast<int32_t>(total - received), &got);
        if (got > 0) {
            received += static_cast<size_t>(got);
            idle = 0;
            silentSince = qvplatform::TickCount();
            m_comm.Ctx().PlainProgress(static_cast<int32_t>((static_cast<uint64_t>(received) * 1000 / total) * 9 / 10));
            continue;
        }
        if (++idle >= kRestAttempts || qvplatform::TickCount() - silentSince >= kReplySilenceCapMs) {
            Console("Can not Read.\n");
            return false;
        }
        qvplatform::SleepMs(nPollPauseMs);
    }
    *pClass = head[2];
    return true;
}

// Zero means no transfer is running, as during the first two replies; then a reply's own deadline
// stands alone.
uint64_t TNVGraphicsReader::EarlierDeadline(uint64_t deadline) const {
    return m_transferDeadline != 0 && m_transferDeadline < deadline ? m_transferDeadline : deadline;
}

// bSkipOthers is set for the two short replies, where other responses may come in between and are
// passed over up to a fixed number. For image data it is off, and a response that is not a block
// ends the reading.
bool TNVGraphicsReader::ReadText(size_t nCap, bool bSkipOthers, uint8_t* pClass, std::vector<uint8_t>* pData) {
    std::vector<uint8_t> buf(nCap, 0);
    TResponseReader reader(m_comm);
    // Replies of other kinds passed over count against the wait for this one.
    const uint64_t deadline = EarlierDeadline(
        qvplatform::SteadyMillis() +
        kSkipBudgetFactor * ResponseBudgetMs(nCap, reader.TimeoutMs()));
    for (int32_t skipped = 0;; ++skipped) {
        if (qvplatform::SteadyMillis() >= deadline) {
            Log("  NV graphics: no text reply within its deadline\n");
            return false;
        }
        int32_t len = 0;
        int32_t kind = reader.ReadResponse(buf.data(), static_cast<int32_t>(nCap), &len);
        if (kind == RESPONSE_NONE) return false;
        if (kind == RESPONSE_BLOCK) {
            // A text reply is 37 7D, its class, text and the NUL; any other
            // block counts as one of no class, which every caller refuses.
            if (len < static_cast<int32_t>(kTextHead) + 1 || buf[0] != kTextMark0 || buf[1] != kTextMark1) {
                *pClass = 0;
                pData->clear();
                return true;
            }
            *pClass = buf[2];
            // Drops the three leading bytes and the final NUL: a block of 10 bytes yields bytes 3
            // to 8, six characters.
            pData->assign(buf.begin() + kTextHead, buf.begin() + (len - 1));
            return true;
        }
        if (!bSkipOthers || skipped + 1 >= kMaxSkippedReplies) return false;
    }
}

int32_t TNVGraphicsReader::Read(char cMode, char kc1, char kc2, const char* pszFileName) {
    m_fileError.clear();
    if ((cMode != NV_MODE_FRAMED && cMode != NV_MODE_TEXT) || !KeyCodeChar(kc1) || !KeyCodeChar(kc2) || !pszFileName)
        return NV_READ_FAILED;
    int32_t r = NV_READ_FAILED;
    try {
        r = ReadImpl(cMode, kc1, kc2, pszFileName);
    } catch (const std::bad_alloc&) {
        Log("  NV graphics: out of memory\n");
    }
    RestoreTimeouts();
    return r;
}

int32_t TNVGraphicsReader::ReadImpl(char cMode, char kc1, char kc2, const char* pszFileName) {
    const bool framed = cMode == NV_MODE_FRAMED;
    m_transferDeadline = 0;
    uint8_t request[sizeof kRequestHead + 4];
    std::copy(std::begin(kRequestHead), std::end(kRequestHead), request);
    request[sizeof kRequestHead] = static_cast<uint8_t>(cMode);
    request[sizeof kRequestHead + 1] = kRequestTail;
    request[sizeof kRequestHead + 2] = static_cast<uint8_t>(kc1);
    request[sizeof kRequestHead + 3] = static_cast<uint8_t>(kc2);
    if (!SendBytes(request, sizeof request)) return NV_READ_FAILED;

    // First reply: the key code is known to the printer.
    uint8_t cls = 0;
    std::vector<uint8_t> data;
    bool got = framed ? ReadFramed(kShortReplyMax, &cls, &data) : ReadText(kShortReplyMax, true, &cls, &data);
    if (!got) {
        Console(framed ? "File error1\n" : "Size error1\n");
        return NV_READ_FAILED;
    }
    if (cls != kClassReply) {
        Console(framed ? "File error2\n" : "Size error2\n");
        return NV_READ_FAILED;
    }
    if (!FirstReplyMatches(data, kc1, kc2)) {
        Console(framed ? "File error3\n" : "Size error3\n");
        return NV_READ_FAILED;
    }
    if (!SendBytes(kAck, sizeof kAck)) return NV_READ_FAILED;

    // Second reply: the graphics header.
    got = framed ? ReadFramed(kShortReplyMax, &cls, &data) : ReadText(kShortReplyMax, true, &cls, &data);
    if (!got) {
        if (framed) Console("error 4\n");
        return NV_READ_FAILED;
    }
    if (cls != kClassReply) {
        if (framed) Console("error 5\n");
        return NV_READ_FAILED;
    }
    Image = TNVGraphicsImage();
    if (!Image.ParseHeader(data.data(), data.size()) || !Image.WithinLimit(nImageLimit)) {
        Log("  NV graphics: header refused (tone %d colours %d %ux%u size %u, limit %llu)\n", Image.nTone,
            Image.nColors, Image.nWidth, Image.nHeight, Image.nDataSize,
            static_cast<unsigned long long>(nImageLimit));
        if (framed) Console("error 6\n");
        return NV_READ_FAILED;
    }
    Log("  NV graphics: tone %d colours %d %ux%u, %u bytes compressed\n", Image.nTone, Image.nColors, Image.nWidth,
        Image.nHeight, Image.nDataSize);

    // The image data, block by block, each after an acknowledgement. The
    // whole transfer has a deadline too, or a printer could send tiny blocks
    // one by one, each in time: twice the data at the minimum rate.
    const uint64_t size = Image.nDataSize;
    const uint64_t wire = framed ? size + kFramedHead * (size / kFramedBlockData + 1) : 2 * size + kTextBlockMax;
    m_transferDeadline =
        qvplatform::SteadyMillis() + ResponseBudgetMs(2 * wire, static_cast<uint64_t>(kRestAttempts) * kPollPauseMs);
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> text;
    for (uint64_t k = 0;; ++k) {
        if (qvplatform::SteadyMillis() >= m_transferDeadline) {
            Log("  NV graphics: image data not complete within its deadline\n");
            if (framed) Console("error 7\n");
            return NV_READ_FAILED;
        }
        if (!SendBytes(kAck, sizeof kAck)) return NV_READ_FAILED;
        if (framed) {
            // Block k may carry what is still missing, at most 65535 bytes.
            const int64_t left = static_cast<int64_t>(size) + static_cast<int64_t>(kFramedHead) -
                                 static_cast<int64_t>(kFramedBlockData * k);
            const int64_t cap = std::min<int64_t>(left, kFramedHead + kFramedBlockData);
            if (cap < static_cast<int64_t>(kFramedHead) || !ReadFramed(static_cast<size_t>(cap), &cls, &data)) {
                Console("error 7\n");
                return NV_READ_FAILED;
            }
            if (cls != kClassMore && cls != kClassLast) {
                Log("  NV graphics: data block %llu of class %02X\n", static_cast<unsigned long long>(k), cls);
                Console("error 7\n");
                return NV_READ_FAILED;
            }
            compressed.insert(compressed.end(), data.begin(), data.end());
        } else {
            if (!ReadText(kTextBlockMax, false, &cls, &data) || (cls != kClassMore && cls != kClassLast)) {
                Log("  NV graphics: text block %llu missing or of a wrong class\n", static_cast<unsigned long long>(k));
                return NV_READ_FAILED;
            }
            if (text.size() + data.size() > 2 * size) {
                Log("  NV graphics: text longer than %llu characters\n", static_cast<unsigned long long>(2 * size));
                return NV_READ_FAILED;
            }
            text.insert(text.end(), data.begin(), data.end());
            m_comm.Ctx().PlainProgress(static_cast<int32_t>(static_cast<uint64_t>(text.size()) * kProgressTransfer / (2 * size)));
            // Every block but the last must carry text, or a printer could
            // keep the loop going for ever.
            if (cls == kClassMore && data.empty()) {
                Log("  NV graphics: empty text block\n");
                return NV_READ_FAILED;
            }
        }
        if (cls == kClassLast) break;
    }

    if (!framed) {
        // Two digits a byte, high half first; a pair with another character
        // (or missing) gives FF.
        compressed.assign(static_cast<size_t>(size), 0xFF);
        for (size_t i = 0; i < compressed.size(); ++i) {
            int hi = 2 * i < text.size() ? HexDigit(text[2 * i]) : -1;
            int lo = 2 * i + 1 < text.size() ? HexDigit(text[2 * i + 1]) : -1;
            if (hi >= 0 && lo >= 0) compressed[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
    }
    if (!Finish(compressed, pszFileName, framed)) return NV_READ_FAILED;
    SendBytes(kFinish, sizeof kFinish);
    return Image.IsMultiTone() ? NV_READ_MULTI_TONE : NV_READ_MONOCHROME;
}

bool TNVGraphicsReader::Finish(const std::vector<uint8_t>& compressed, const char* pszFileName, bool bFramed) {
    // Room as large as the limit allows is reserved, not touched: only what
    // the stream fills is ever written.
    std::vector<uint8_t, qvsupport::DefaultInitAllocator<uint8_t>> inflated(static_cast<size_t>(Image.InflateRoom(nImageLimit)));
    uint32_t outLen = 0;
    // The manager's binder when it has one.
    std::unique_ptr<TZlibBinder> own;
    TZlibBinder* zlib = m_comm.pZlib.get();
    if (!zlib) {
        own = std::make_unique<TZlibBinder>();
        zlib = own.get();
    }
    if (!zlib->Uncompress(compressed.data(), static_cast<uint32_t>(compressed.size()), inflated.data(),
                         static_cast<uint32_t>(inflated.size()), &outLen)) {
        Log("  NV graphics: inflating %zu bytes failed\n", compressed.size());
        if (bFramed) Console("error 8\n");
        return false;
    }
    m_comm.Ctx().PlainProgress(kProgressInflated);
    std::vector<uint8_t> dots = Image.ToDots(inflated.data(), outLen);
    m_comm.Ctx().PlainProgress(kProgressDots);
    bool openFailed = false;
    qvplatform::ClearPlatformError();
    if (!TBmpWriter::Write(pszFileName, static_cast<uint32_t>(Image.RoundedWidth()), Image.nHeight, dots,
                           &openFailed)) {
        // A file call's failure (not sizes the writer refused) keeps its reason.
        m_fileError = qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
        if (openFailed) Console("File open error");
        Log("  NV graphics: writing %s failed\n", pszFileName);
        if (bFramed) Console("error 8\n");
        return false;
    }
    return true;
}

int32_t ReadNVGraphics(TQVComm& comm, char cMode, char kc1, char kc2, const char* pszFileName, std::string* pFileError) {
    TNVGraphicsReader reader(comm);
    const int32_t r = reader.Read(cMode, kc1, kc2, pszFileName);
    // Copied on success too, when it is empty, so the caller's string does not keep an older
    // reason. The copy is needed because the reader ends with this call.
    if (pFileError) *pFileError = reader.FileError();
    return r;
}

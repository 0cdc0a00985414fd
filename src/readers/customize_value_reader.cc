#include "readers/customize_value_reader.h"

#include <cstdio>
#include <cstring>

#include "comm/qvcomm.h"
#include "comm/response_reader.h"
#include "readers/reader_console.h"
#include "comm/engine_context.h"
#include "flashwriter/printer_commands.h"
#include "support/debug.h"

namespace {

using qvcmd::kBottomLogoMark;
using qvcmd::kBottomLogoRequest;
using qvcmd::kExtensionMark;
using qvcmd::kExtensionRequest;
using qvcmd::kTopLogoMark;
using qvcmd::kTopLogoRequest;
using qvcmd::kWatermarkMark;
using qvcmd::kWatermarkRequest;
constexpr auto& kValueRequestHead = qvcmd::kCustomizeValueRequestHead;
constexpr auto& kValueMark = qvcmd::kCustomizeValueMark;
constexpr uint8_t kSep = qvcmd::kFieldSeparator;

// Has to stay the index of code 07 in kCodes, because Values compares it with its loop index.
constexpr size_t kThaiCodeIndex = 3;   // code 07

constexpr int32_t kProgressTopLogo = 50;
constexpr int32_t kProgressBottomLogo = 100;
constexpr int32_t kProgressExtension = 150;
constexpr int32_t kProgressWatermark = 200;
// Added after each table entry, asked or not: the first ends at 228, the second at 256.
constexpr int32_t kProgressValueStep = 28;

// Decimal numbers in replies are capped well inside 32 bits.
constexpr uint32_t kNumberCap = 0x7FFFFFFF;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Decimal digits at *pos (none: 0); *pos moves past them.
uint32_t Number(const uint8_t* p, size_t* pos) {
    uint64_t v = 0;
    // No length is passed in: the scan ends at the first non-digit, which may be the reply's
    // closing NUL. The cap is applied at each digit, so v * 10 cannot overflow 64 bits however
    // many digits come.
    while (IsDigit(p[*pos])) {
        v = v * 10 + (p[*pos] - '0');
        if (v > kNumberCap) v = kNumberCap;
        ++*pos;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace

// Request code and index into nValue; -1 marks a code that is asked and written to the file but
// has no place in the record. The table order is the order of asking.
const TCustomizeValueReader::CodeEntry TCustomizeValueReader::kCodes[CV_CODE_COUNT] = {
    {0x03, 0},  {0x05, 1},  {0x06, 2},  {0x07, 3},  {0x08, 4},  {0x09, 5},  {0x0A, -1},
    {0x61, 6},  {0x62, 7},  {0x64, -1}, {0x65, 8},  {0x66, 9},  {0x67, 10}, {0x68, 11},
    {0x69, 12}, {0x6F, 13}, {0x70, 14}, {0x75, 15}, {0x77, -1}, {0x78, -1}, {0x79, -1},
    {0x7A, -1}, {0x7B, -1}, {0x7C, -1}, {0x7D, -1}, {0x7E, -1}, {0x7F, -1}, {0x0B, 16},
};

void TCustomizeValueReader::Console(const char* szText) { ReaderConsole(&m_comm, szText); }

bool TCustomizeValueReader::SendBytes(const uint8_t* pData, size_t nLen) {
    // With the flag set, the remaining steps fail here without sending anything.
    if (m_streaming) return false;
    int32_t written = 0;
    m_comm.Send(pData, static_cast<int32_t>(nLen), &written);
    if (written == static_cast<int32_t>(nLen)) return true;
    if (m_comm.pDebug)
        m_comm.pDebug->Print(kReaderLogLevel, "  customize: send took %d of %zu bytes\n", written, nLen);
    return false;
}

bool TCustomizeValueReader::ReadBlock() {
    std::memset(m_reply, 0, sizeof m_reply);
    m_replyLen = 0;
    TResponseReader reader(m_comm);
    int32_t kind = reader.ReadResponse(m_reply, static_cast<int32_t>(kReplyMax), &m_replyLen);
    const TResponseReader::End end = reader.LastEnd();
    // An overlong reply that ended is an answer: its step fails, the next
    // ones go on. Only one without its end, or that kept coming past its
    // deadline, means a printer that streams.
    if (end == TResponseReader::End::Complete || end == TResponseReader::End::TooLong) m_answered = true;
    if (end == TResponseReader::End::Overflow || end == TResponseReader::End::Deadline) {
        if (!m_streaming && m_comm.pDebug)
            m_comm.pDebug->Print(kReaderLogLevel, "  customize: the printer streams; nothing more is asked\n");
        m_streaming = true;
    }
    if (kind == RESPONSE_BLOCK) return true;
    // Whatever a failed read left behind is not a reply.
    std::memset(m_reply, 0, sizeof m_reply);
    m_replyLen = 0;
    return false;
}

namespace {
// The reply begins with `mark` and holds at least `bytes` bytes before its NUL.
bool Begins(const uint8_t* reply, int32_t len, const uint8_t* mark, size_t markLen, size_t bytes) {
    // len counts the closing NUL, so bytes = 8 needs a len of at least 9.
    if (len < 1 || static_cast<size_t>(len - 1) < bytes) return false;
    return std::memcmp(reply, mark, markLen) == 0;
}
}  // namespace

bool TCustomizeValueReader::TopLogo(CUSTOMIZE_VALUE* pValue) {
    if (!SendBytes(kTopLogoRequest, sizeof kTopLogoRequest) || !ReadBlock()) return false;
    if (m_reply[2] == 0) return false;
    // A reply that ends before index 4 is the "no logo" form. It is tested ahead of Begins, which
    // would reject it as too short.
    if (m_reply[4] == 0) {
        m_file.Put(TCustomizeCommandFile::TopLogoNone());
        pValue->nTopLogo = 0;
        return true;
    }
    // 7H202, three logo bytes, the decimal number.
    if (!Begins(m_reply, m_replyLen, kTopLogoMark, sizeof kTopLogoMark, 8)) return false;
    // The number starts at index 8: the digits "12" there give t4 = 12, no digit gives 0.
    size_t pos = 8;
    uint8_t t4 = static_cast<uint8_t>(Number(m_reply, &pos));
    m_file.Put(TCustomizeCommandFile::TopLogoSet(m_reply[5], m_reply[6], m_reply[7], t4));
    pValue->nTopLogo = 1;
    return true;
}

bool TCustomizeValueReader::BottomLogo(CUSTOMIZE_VALUE* pValue) {
    if (!SendBytes(kBottomLogoRequest, sizeof kBottomLogoRequest) || !ReadBlock()) return false;
    if (m_reply[2] == 0) return false;
    if (m_reply[4] == 0) {
        m_file.Put(TCustomizeCommandFile::BottomLogoNone());
        pValue->nBottomLogo = 0;
        return true;
    }
    // Unlike the top logo, no number is read after the three logo bytes.
    if (!Begins(m_reply, m_replyLen, kBottomLogoMark, sizeof kBottomLogoMark, 8)) return false;
    m_file.Put(TCustomizeCommandFile::BottomLogoSet(m_reply[5], m_reply[6], m_reply[7]));
    pValue->nBottomLogo = 1;
    return true;
}

bool TCustomizeValueReader::Extension(CUSTOMIZE_VALUE* pValue) {
    if (!SendBytes(kExtensionRequest, sizeof kExtensionRequest) || !ReadBlock()) return false;
    if (m_reply[2] == 0 || !Begins(m_reply, m_replyLen, kExtensionMark, sizeof kExtensionMark, 10)) return false;
    uint8_t e[5];
    for (int i = 0; i < 5; ++i) {
        e[i] = m_reply[5 + i];
        pValue->nExtension[i] = e[i];
    }
    m_file.Put(TCustomizeCommandFile::Extension(e));
    return true;
}

bool TCustomizeValueReader::Watermark(CUSTOMIZE_VALUE* pValue) {
    if (!SendBytes(kWatermarkRequest, sizeof kWatermarkRequest) || !ReadBlock()) return false;
    if (m_reply[2] == 0) return false;
    // The none form is recognised one position earlier than for the logos.
    if (m_reply[3] == 0) {
        m_file.Put(TCustomizeCommandFile::WatermarkNone());
        pValue->nWatermark = 0;
        return true;
    }
    if (!Begins(m_reply, m_replyLen, kWatermarkMark, sizeof kWatermarkMark, 9)) return false;
    // Indexes 4 to 8 hold the five watermark bytes, followed by two decimal numbers. With "300",
    // the separator and "20", p is 300, the separator sits at index 12 and q is 20.
    size_t pos = 9;
    uint32_t p = Number(m_reply, &pos);
    if (m_reply[pos] != kSep) return false;
    ++pos;
    uint32_t q = Number(m_reply, &pos);
    m_file.Put(TCustomizeCommandFile::WatermarkSet(m_reply + 4, static_cast<uint16_t>(p), static_cast<uint16_t>(q)));
    pValue->nWatermark = 1;
    return true;
}

bool TCustomizeValueReader::Values(CUSTOMIZE_VALUE* pValue) {
    m_file.Put(TCustomizeCommandFile::ValuesHead());
    for (int32_t i = 0; i < CV_CODE_COUNT; ++i) {
        const CodeEntry& entry = kCodes[i];
        int32_t value = -1;
        // Code 07 exists on the Thai printers only.
        bool ask = static_cast<size_t>(i) != kThaiCodeIndex || m_comm.szLanguage == CV_THAI_LANGUAGE;
        if (ask) {
            uint8_t request[sizeof kValueRequestHead + 1];
            std::memcpy(request, kValueRequestHead, sizeof kValueRequestHead);
            request[sizeof kValueRequestHead] = entry.code;
            if (!SendBytes(request, sizeof request)) {
                Console("CustomizeValue Error\n");
                return false;
            }
            if (!ReadBlock()) {
                char text[64];
                std::snprintf(text, sizeof text, "CustomizeValue[%d] Error\n", i);
                Console(text);
            }
            if (Begins(m_reply, m_replyLen, kValueMark, sizeof kValueMark, sizeof kValueMark)) {
                size_t pos = 2;
                uint32_t c = Number(m_reply, &pos);
                if (m_reply[pos] != kSep) {
                    Console("CustomizeValue Error\n");
                    return false;
                }
                ++pos;
                uint32_t v = Number(m_reply, &pos);
                m_file.Put(TCustomizeCommandFile::Value(static_cast<uint8_t>(c), static_cast<uint16_t>(v)));
                value = static_cast<int32_t>(v);
            }
        }
        if (entry.record >= 0) pValue->nValue[entry.record] = value;
        std::memset(m_reply, 0, sizeof m_reply);
        m_replyLen = 0;
        m_comm.Ctx().PlainProgress(kProgressWatermark + kProgressValueStep * (i + 1));
    }
    m_file.Put(TCustomizeCommandFile::End());
    Console("CustomizeValue Success\n");
    return true;
}

int32_t TCustomizeValueReader::Read(CUSTOMIZE_VALUE* pValue, const char* pszFileName, bool bWatermark) {
    if (!pValue || !pszFileName) return 0;
    m_answered = false;
    m_streaming = false;
    if (!m_file.Create(pszFileName) && m_comm.pDebug)
        m_comm.pDebug->Print(kReaderLogLevel, "  customize: command file %s not created; reading anyway\n",
                             pszFileName);
    m_file.Put(TCustomizeCommandFile::Head());

    if (!TopLogo(pValue)) Console("Error [TopLogo]\n");
    m_comm.Ctx().PlainProgress(kProgressTopLogo);

    bool ok = BottomLogo(pValue);
    Console(ok ? "BottomLogo Success\n" : "BottomLogo Error\n");
    if (!ok) Console("Error [BottomLogo]\n");
    m_comm.Ctx().PlainProgress(kProgressBottomLogo);

    ok = Extension(pValue);
    Console(ok ? "Extension Success\n" : "Extension Error\n");
    if (!ok) Console("Error [Extension]\n");
    m_comm.Ctx().PlainProgress(kProgressExtension);

    if (bWatermark) {
        ok = Watermark(pValue);
        Console(ok ? "Watermark Success\n" : "Watermark Error\n");
        if (!ok) Console("Error [Watermark]\n");
    }
    m_comm.Ctx().PlainProgress(kProgressWatermark);

    if (!Values(pValue)) Console("Error [CustomizeValue]\n");
    if (m_file.IsOpen() && !m_file.Close() && m_comm.pDebug)
        m_comm.pDebug->Print(kReaderLogLevel, "  customize: writing %s failed\n", pszFileName);
    if (!m_answered && m_comm.pDebug) m_comm.pDebug->Print(kReaderLogLevel, "  customize: no step got a reply\n");
    return m_answered ? 1 : 0;
}

int32_t ReadCustomizeValue(TQVComm& comm, CUSTOMIZE_VALUE* pValue, const char* pszFileName, std::string* pFileError) {
    TCustomizeValueReader reader(comm);
    const int32_t r = reader.Read(pValue, pszFileName, true);
    if (pFileError) *pFileError = reader.FileError();
    return r;
}

int32_t ReadCustomizeValueII(TQVComm& comm, CUSTOMIZE_VALUE* pValue, const char* pszFileName, int32_t nFlags,
                             std::string* pFileError) {
    (void)nFlags;   // its one bit would only matter for a code index past the table
    TCustomizeValueReader reader(comm);
    // false leaves out the watermark step, so nWatermark keeps what the caller put there and the
    // file gets no watermark command.
    const int32_t r = reader.Read(pValue, pszFileName, false);
    if (pFileError) *pFileError = reader.FileError();
    return r;
}

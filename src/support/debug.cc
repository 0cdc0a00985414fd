/*
 * Formats log lines and traffic dumps and hands them to the log stream and to one receiver, pSink
 * when set and MessageSink otherwise. Print gathers its arguments for VPrint, which filters by
 * level. Trace numbers the blocks of both directions in one sequence but keeps a separate offset
 * for each; its full form bypasses the level, while its compact form goes through Print and obeys
 * it.
 */
#include "support/debug.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "support/callback_registry.h"

namespace {
constexpr int32_t kPrintBuffer = 512;
constexpr int32_t kTraceLevel = TDebug::kTrace;
constexpr int32_t kDumpWidth = 16;
}  // namespace

TDebug::~TDebug() {
    if (fpLog) std::fclose(fpLog);
}

void TDebug::SetMode(int32_t bReset, int32_t nCode) {
    if (bReset) {
        nWriteOffset = 0;
        nReadOffset = 0;
        nSequence = 0;
    }
    switch (nCode) {
        case 1: nTraceMode = 1; break;
        case 2:
        case 3: nTraceMode = 2; break;
        // Codes 10 to 13 only switch an option on and leave the trace form alone; no code here
        // switches one off again, not even with bReset.
        case 10: bOption10 = 1; break;
        case 11: bOption11 = 1; break;
        case 12: bNoFileText = 1; break;
        case 13: bNoFileTrace = 1; break;
        default: nTraceMode = 0; break;
    }
}

void TDebug::Print(int32_t nMsgLevel, const char* szFormat, ...) {
    va_list ap;
    va_start(ap, szFormat);
    VPrint(nMsgLevel, szFormat, ap);
    va_end(ap);
}

std::string TDebug::Format(const char* szFormat, ...) {
    char buf[kPrintBuffer];
    va_list ap;
    va_start(ap, szFormat);
    std::vsnprintf(buf, sizeof buf, szFormat, ap);
    va_end(ap);
    return buf;
}

void TDebug::VPrint(int32_t nMsgLevel, const char* szFormat, va_list ap) {
    if (nMsgLevel > nLevel || !szFormat) return;
    char buf[kPrintBuffer];
    std::vsnprintf(buf, sizeof buf, szFormat, ap);
    // The two file flags hold text back from the log stream only: bNoFileTrace at level 1,
    // bNoFileText at the other levels. The receiver below still gets it.
    if (fpLog && !((nMsgLevel == kTraceLevel && bNoFileTrace) || (nMsgLevel != kTraceLevel && bNoFileText)))
        std::fputs(buf, fpLog);
    if (pSink) {
        pSink(pSinkUser, nMsgLevel, buf);
        return;
    }
    MessageSink(buf);
}

void TDebug::Trace(const void* pData, int32_t nLen, int32_t bWrite) {
    if (nTraceMode == 0 || nLen <= 0 || !pData) return;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    nSequence += 1;
    uint32_t& offset = bWrite ? nWriteOffset : nReadOffset;
    char piece[64];

    if (nTraceMode == 1) {
        // Each piece reaches the sink exactly once whatever the level; the log
        // stream takes it by Print's rules for level 1.
        auto emit = [&](const char* text) {
            if (fpLog && !bNoFileTrace) std::fputs(text, fpLog);
            if (pSink)
                pSink(pSinkUser, kTraceLevel, text);
            else
                MessageSink(text);
        };
        std::snprintf(piece, sizeof piece, bWrite ? "[%d] Write %d\n" : "[%d] Read %d\n", nSequence, nLen);
        emit(piece);
        for (int32_t start = 0; start < nLen; start += kDumpWidth) {
            int32_t n = nLen - start < kDumpWidth ? nLen - start : kDumpWidth;
            // The offset is printed before it moves on, so a first write of 20 bytes gives rows at
            // 00000000 and 00000010 and leaves the offset at 20.
            std::snprintf(piece, sizeof piece, "  %08X ", offset);
            emit(piece);
            offset += n;
            std::string line;
            for (int i = 0; i < kDumpWidth; ++i) {
                if (i == 0 || i == 8) line += ' ';
                if (i < n) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%02X ", p[start + i]);
                    line += hex;
                } else {
                    // Pads a short last row so that its character column lines up with the rows
                    // above.
                    line += "   ";
                }
            }
            for (int i = 0; i < kDumpWidth; ++i) {
                if (i == 0 || i == 8) line += ' ';
                if (i < n) {
                    uint8_t c = p[start + i];
                    line += (c >= 0x30 && c <= 0x7E) ? static_cast<char>(c) : '.';
                } else {
                    line += ' ';
                }
            }
            line += '\n';
            emit(line.c_str());
        }
        return;
    }

    // Compact form: only the first chunk writes text; offsets advance for all.
    if (bWrite) {
        Print(kTraceLevel, "[%d] Write %05d  ", nSequence, nLen);
        // A write starting with 'S' shows its second byte as a character and bytes 2 to 15 in hex;
        // a 16-byte one groups them as 1, 4, 4, 4 and 1.
        if (p[0] == 'S' && nLen >= 2) {
            Print(kTraceLevel, "[S%c]  ", p[1]);
            for (int32_t i = 2; i < 16 && i < nLen; ++i) {
                if (i == 3 || i == 7 || i == 11 || i == 15) Print(kTraceLevel, " ");
                Print(kTraceLevel, "%02X", p[i]);
            }
        } else {
            Print(kTraceLevel, "      ");
            for (int32_t i = 0; i < 18 && i < nLen; ++i) Print(kTraceLevel, "%02X", p[i]);
        }
        Print(kTraceLevel, "\n");
    } else {
        Print(kTraceLevel, "[%d] Read  %05d        ", nSequence, nLen);
        for (int32_t i = 0; i < nLen; ++i) Print(kTraceLevel, "%02X ", p[i]);
        Print(kTraceLevel, "    ");
        // A three-byte read leaves its line open, so the next text continues on it.
        if (nLen != 3) Print(kTraceLevel, "\n");
    }
    for (int32_t start = 0; start < nLen; start += kDumpWidth)
        offset += (nLen - start < kDumpWidth ? nLen - start : kDumpWidth);
}

void TDebug::FormatThousands(int64_t n, char* szOut) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    const char* d = digits;
    char* o = szOut;
    if (*d == '-') *o++ = *d++;
    size_t len = std::strlen(d);
    for (size_t i = 0; i < len; ++i) {
        *o++ = d[i];
        // right counts the digits still to come: for 1234567 it is 6 after the 1 and 3 after the
        // 4, giving 1,234,567. The longest value, 19 digits with sign, 6 commas and the NUL, takes
        // 27 bytes.
        size_t right = len - 1 - i;
        if (right != 0 && right % 3 == 0) *o++ = ',';
    }
    *o = 0;
}

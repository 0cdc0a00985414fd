// TDebug: the leveled debug log and the communication trace. Text that
// passes the level goes to the log stream (when an owner set one) and to the
// message sink (the registered message callback).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/printf_format.h"

class TDebug {
public:
    // The message levels in use.
    static constexpr int32_t kTrace = 1;       // the communication trace
    static constexpr int32_t kHeading = 5;     // the "[Communication Port]" heading
    static constexpr int32_t kSteps = 10;      // main steps and headings
    static constexpr int32_t kDetails = 20;    // details, failure reasons
    static constexpr int32_t kSettings = 30;   // settings and debugging dumps
    static constexpr int32_t kBlocks = 40;     // one line per block of the firmware writer

    TDebug() = default;
    ~TDebug();
    TDebug(const TDebug&) = delete;
    TDebug& operator=(const TDebug&) = delete;

    void SetLevel(int32_t n) { nLevel = n; }
    int32_t GetLevel() const { return nLevel; }
    // bReset zeroes the offsets and the sequence; nCode picks the trace form
    // (1 full, 2/3 compact, 10..13 options, anything else off).
    void SetMode(int32_t bReset, int32_t nCode);
    // printf-style; the text is cut to 511 characters; no line end is added.
    void Print(int32_t nMsgLevel, const char* szFormat, ...) QV_PRINTF_FORMAT(3, 4);
    // The same with the arguments already gathered: the one path of every
    // owner's own logging function.
    void VPrint(int32_t nMsgLevel, const char* szFormat, va_list ap) QV_PRINTF_FORMAT(3, 0);
    // Renders one block of traffic (bWrite 1 sent, 0 received).
    void Trace(const void* pData, int32_t nLen, int32_t bWrite);
    // Decimal with a comma every three digits from the right (1000 -> "1,000").
    // szOut must hold 32 bytes.
    static void FormatThousands(int64_t n, char* szOut);
    // printf-style into a string, cut to 511 characters as Print cuts.
    static std::string Format(const char* szFormat, ...) QV_PRINTF_FORMAT(1, 2);

    int32_t nTraceMode = 0;
    uint32_t nWriteOffset = 0;
    uint32_t nReadOffset = 0;
    int32_t nSequence = 0;
    int32_t nLevel = 10;
    int32_t bOption10 = 0;
    int32_t bOption11 = 0;
    int32_t bNoFileText = 0;
    int32_t bNoFileTrace = 0;
    FILE* fpLog = nullptr;   // set by an owner; closed on destruction
    // When set, shown text goes here (with the line's level; traffic
    // trace pieces with level 1) in place of the message sink: a handle of
    // the handle interface keeps its log to itself.
    void (*pSink)(void* pUser, int32_t nMsgLevel, const char* szText) = nullptr;
    void* pSinkUser = nullptr;
};

// TCustomizeValueReader: reads the printer's top and bottom logo, extension
// settings, watermark and 28 customize values into a CUSTOMIZE_VALUE record
// and writes the command file that restores them. A step that gets no
// usable reply leaves its record fields and its file part out; the later
// steps still run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvlnkapi.h"
#include "readers/customize_command_file.h"

class TQVComm;

// The language whose printers are asked for code 07.
constexpr const char* CV_THAI_LANGUAGE = "THAI 1 PASS    ";
constexpr int32_t CV_CODE_COUNT = 28;

class TCustomizeValueReader {
public:
    static constexpr size_t kReplyMax = 1024;

    explicit TCustomizeValueReader(TQVComm& comm) : m_comm(comm) {}

    // bWatermark: the first variant (with the watermark step). 1 when some
    // step got a reply; 0 when none did (a printer that never answers) or
    // when pValue or the file name is missing. A reply that overran its
    // buffer or its deadline ends the reading: the printer streams rather
    // than answers, and every later step would only wait out its deadline.
    int32_t Read(CUSTOMIZE_VALUE* pValue, const char* pszFileName, bool bWatermark);
    // After Read: why the command file was not created or not written
    // whole; "" when it was.
    const std::string& FileError() const { return m_file.Error(); }

    // The codes in the order asked; their record index in nValue (-1: file only).
    struct CodeEntry {
        uint8_t code;
        int32_t record;
    };
    static const CodeEntry kCodes[CV_CODE_COUNT];

private:
    bool TopLogo(CUSTOMIZE_VALUE* pValue);
    bool BottomLogo(CUSTOMIZE_VALUE* pValue);
    bool Extension(CUSTOMIZE_VALUE* pValue);
    bool Watermark(CUSTOMIZE_VALUE* pValue);
    bool Values(CUSTOMIZE_VALUE* pValue);
    // Sends a request; false when not all of it was taken.
    bool SendBytes(const uint8_t* pData, size_t nLen);
    // Reads one reply into the cleared buffer; false when it is not a block.
    bool ReadBlock();
    void Console(const char* szText);

    TQVComm& m_comm;
    TCustomizeCommandFile m_file;
    // One byte more than a reply may hold, so indexing past a short reply reads 0.
    uint8_t m_reply[kReplyMax + 16] = {};
    int32_t m_replyLen = 0;
    bool m_answered = false;   // some reply came whole
    bool m_streaming = false;  // a reply overran its buffer or its deadline
};

// pFileError (may be null) receives the reader's FileError.
int32_t ReadCustomizeValue(TQVComm& comm, CUSTOMIZE_VALUE* pValue, const char* pszFileName,
                           std::string* pFileError = nullptr);
// nFlags changes nothing that is read.
int32_t ReadCustomizeValueII(TQVComm& comm, CUSTOMIZE_VALUE* pValue, const char* pszFileName, int32_t nFlags,
                             std::string* pFileError = nullptr);

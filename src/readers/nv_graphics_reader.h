// TNVGraphicsReader: asks the printer for one NV graphic by its key code,
// receives it as framed binary replies (mode '0') or NUL-terminated
// hexadecimal text replies (mode '1'), inflates it, turns it into grey dots
// and writes a 24-bit BMP file. Runs on the caller's thread over the
// manager's Send and Receive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qvlnkapi.h"
#include "readers/nv_graphics_image.h"
#include "support/printf_format.h"

class TQVComm;

// Results.
constexpr int32_t NV_READ_FAILED = 0;
constexpr int32_t NV_READ_MONOCHROME = 1;
constexpr int32_t NV_READ_MULTI_TONE = 0x160000;

constexpr char NV_MODE_FRAMED = '0';
constexpr char NV_MODE_TEXT = '1';

class TNVGraphicsReader {
public:
    // Framed replies: attempts and pause while the 5-byte head is missing,
    // attempts without data while the rest is missing.
    static constexpr int32_t kHeadAttempts = 200;
    static constexpr int32_t kRestAttempts = 2000;
    static constexpr uint32_t kPollPauseMs = 10;
    // A reply that stays silent this long fails whatever the attempts say:
    // a transport whose reads block would otherwise stretch the attempts
    // into hours.
    static constexpr uint32_t kReplySilenceCapMs = 60000;
    // Buffers: the first two replies, framed data blocks (head + 65535 data
    // bytes), text data blocks.
    static constexpr size_t kShortReplyMax = 128;
    static constexpr size_t kFramedBlockData = 65535;
    static constexpr size_t kFramedHead = 5;
    static constexpr size_t kTextBlockMax = 512;
    // Replies of other kinds skipped while waiting for a text reply, and the
    // wait that allows: this many times one reply's deadline.
    static constexpr int32_t kMaxSkippedReplies = 1024;
    static constexpr uint64_t kSkipBudgetFactor = 2;

    explicit TNVGraphicsReader(TQVComm& comm) : m_comm(comm) {}

    // 0 failure, 1 monochrome image written, 0x160000 multi-tone image written.
    int32_t Read(char cMode, char kc1, char kc2, const char* pszFileName);

    // Pause between polls; only the fuzz driver shortens it.
    uint32_t nPollPauseMs = kPollPauseMs;
    // The image bound in force (QVLNK_NV_IMAGE_LIMIT, default 64 MiB).
    uint64_t nImageLimit = TNVGraphicsImage::ImageLimit();

    // What the last read found, for the caller's log and the tests.
    TNVGraphicsImage Image;
    // Why the last read's BMP file was not written (the system's reason,
    // naming the file); "" when it was, or when the read failed before.
    const std::string& FileError() const { return m_fileError; }

private:
    enum class Step { Ok, Failed };
    int32_t ReadImpl(char cMode, char kc1, char kc2, const char* pszFileName);
    bool SendBytes(const void* pData, size_t nLen);
    // A framed reply of at most nCap bytes; *pClass its class byte, *pData its data.
    bool ReadFramed(size_t nCap, uint8_t* pClass, std::vector<uint8_t>* pData);
    // A text block of at most nCap bytes starting 37 7D; bSkipOthers: other
    // reply kinds are passed over. *pClass the class byte, *pData the bytes
    // after it without the NUL.
    bool ReadText(size_t nCap, bool bSkipOthers, uint8_t* pClass, std::vector<uint8_t>* pData);
    void ApplyTransferTimeouts();
    // Puts the manager's default time-outs back on the transports the
    // transfer gave its own (a no-op when it never did).
    void RestoreTimeouts();
    // The earlier of `deadline` and the image transfer's (steady ms).
    uint64_t EarlierDeadline(uint64_t deadline) const;
    bool Finish(const std::vector<uint8_t>& compressed, const char* pszFileName, bool bFramed);
    void Console(const char* szText);
    void Log(const char* szFormat, ...) QV_PRINTF_FORMAT(2, 3);

    TQVComm& m_comm;
    uint64_t m_transferDeadline = 0;   // 0 until the header is known
    // The transfer's time-outs are on the ports.
    bool m_timeoutsReplaced = false;
    std::string m_fileError;
};

// The reader over the manager, as the export runs it; pFileError (may be
// null) receives the reader's FileError.
int32_t ReadNVGraphics(TQVComm& comm, char cMode, char kc1, char kc2, const char* pszFileName,
                       std::string* pFileError = nullptr);

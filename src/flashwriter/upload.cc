#include "flashwriter/upload.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "comm/qvcomm.h"
#include "flashwriter/flash_protocol.h"
#include "flashwriter/printer_commands.h"
#include "flashwriter/printer_reply.h"
#include "flashwriter/result_codes.h"
#include "platform/clock.h"
#include "platform/update_file.h"
#include "comm/engine_context.h"
#include "support/debug.h"

namespace {

using qvcmd::kUploadRequestHead;
constexpr int32_t kUploadRequestLength = 11;
// The last byte is the checksum: count 04 and three zero address bytes add up to 04, whose
// complement is FB. The S3 line counts 05 and so ends in FA.
constexpr const char* kEndLineS2 = "S804000000FB\n";
constexpr const char* kEndLineS3 = "S70500000000FA\n";
constexpr uint8_t kExtendedIdMark[] = {0x01, 0x7F, 0x80, 0xFE};
constexpr size_t kExtendedIdDigits = 5;
constexpr int32_t kPhaseWrite = 1;
constexpr int32_t kProgressFull = 1000;
// Record bytes after the count that are not data: address and checksum.
constexpr int32_t kS2Overhead = 4;
// One more than for S2, since the address takes four bytes instead of three.
constexpr int32_t kS3Overhead = 5;
constexpr size_t kMaxRecordCount = 255;

// Mirrors the bits: 0x12 (00010010) becomes 0x48 (01001000).
uint8_t BitReversed(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1u << i)) r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The file name: what follows the last separator found at position 1 or
// later; empty when there is none.
std::string NamePart(const std::string& path) {
    // "fw/a.mot" gives "a.mot", while "a.mot" and "/a.mot" give an empty name, which Upload
    // refuses.
    size_t at = path.find_last_of("\\/");
    if (at == std::string::npos || at < 1) return std::string();
    return path.substr(at + 1);
}

// The dot may not come first, so ".mot" alone fails, while "x.MOT" passes because case is ignored.
bool ExtensionAccepted(const std::string& name) {
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot < 1) return false;
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "mot" || ext == "mox";
}

// Puts the address in bytes 3 to 6 and the length in bytes 7 to 10, low byte first. It also serves
// to ask for the rest after a stall.
int32_t SendRequest(TQVComm& comm, uint32_t address, uint32_t length) {
    uint8_t req[kUploadRequestLength];
    std::copy(std::begin(kUploadRequestHead), std::end(kUploadRequestHead), req);
    for (int i = 0; i < 4; ++i) {
        req[3 + i] = static_cast<uint8_t>(address >> (8 * i));
        req[7 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return SendAll(comm, req, kUploadRequestLength) ? RC_UPDATE_OK : RC_SEND_FAILED;
}

// The next byte of the reply, flow-control bytes passed over; -1 none.
int32_t NextReplyByte(TQVComm& comm) {
    for (;;) {
        int32_t b = ReadRawReplyByte(comm);
        // A time-out (-1) matches neither flow-control byte, so it ends the loop too.
        if (b != qvcmd::kXon && b != qvcmd::kXoff) return b;
    }
}

int32_t ReadRequestReply(TQVComm& comm) {
    if (NextReplyByte(comm) != qvcmd::kMemoryHeader) return RC_UNUSUAL_STATUS;
    const int32_t status = NextReplyByte(comm);
    // A printer whose flash does not hold the range says so with the
    // writing protocol's status for it.
    if (status == qvcmd::kStatusAddress) return RC_STATUS_ADDRESS;
    if (status != qvcmd::kStatusAccepted) return RC_UNUSUAL_STATUS;
    return RC_UPDATE_OK;
}

// The range must stay within what its records can address: S2 records carry
// 24-bit addresses, S3 records 32-bit ones. Past that no printer has flash,
// and a printer asked for it could send records for hours.
bool RangeAddressable(uint32_t address, uint32_t length) {
    const uint64_t end = uint64_t{address} + length;
    return address >= kUploadWideAddress ? end <= (uint64_t{1} << 32) : end <= kUploadWideAddress;
}

int32_t SendByte(TQVComm& comm, uint8_t b) { return SendAll(comm, &b, 1) ? RC_UPDATE_OK : RC_SEND_FAILED; }

}  // namespace

std::string UploadHeaderLine(bool fWide, uint8_t bPrinterID, int32_t nPrinterID36, const std::string& title) {
    std::vector<uint8_t> body;   // after the count: address, IDs, title
    if (fWide) body.push_back(0xFF);
    body.push_back(0xFF);
    body.push_back(0xFF);
    body.push_back(0x00);
    // ID 1 says that the real ID is in nPrinterID36. It is stored as a mark and five characters,
    // filled up with zero bytes: 123 becomes 31 32 33 00 00.
    if (bPrinterID == 1) {
        body.insert(body.end(), std::begin(kExtendedIdMark), std::end(kExtendedIdMark));
        char digits[16] = {};
        std::snprintf(digits, sizeof digits, "%d", nPrinterID36);
        for (size_t i = 0; i < kExtendedIdDigits; ++i)
            body.push_back(i < std::strlen(digits) ? static_cast<uint8_t>(digits[i]) : 0x00);
    } else {
        // Four bytes that confirm each other: ID 0x12 is stored as 12 ED 48 B7.
        uint8_t rv = BitReversed(bPrinterID);
        body.push_back(bPrinterID);
        body.push_back(static_cast<uint8_t>(bPrinterID ^ 0xFF));
        body.push_back(rv);
        body.push_back(static_cast<uint8_t>(rv ^ 0xFF));
    }
    // The count is one byte: a longer title is cut.
    size_t room = kMaxRecordCount - 1 - body.size();
    // With an S2 address and a plain ID the body already has 7 bytes, which leaves 255 - 1 - 7 =
    // 247 for the title.
    body.insert(body.end(), title.begin(), title.begin() + static_cast<std::ptrdiff_t>(std::min(room, title.size())));
    const uint8_t count = static_cast<uint8_t>(body.size() + 1);
    uint32_t sum = count;
    for (uint8_t b : body) sum += b;
    char hex[3];
    std::string line = fWide ? "S3" : "S2";
    std::snprintf(hex, sizeof hex, "%02X", count);
    line += hex;
    for (uint8_t b : body) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    // The complement makes count, body and checksum add up to FF in the low byte, the same test
    // Upload applies to received records.
    std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(~sum));
    line += hex;
    return line.substr(0, kUploadMaxHeaderLine);
}

int32_t Upload(TQVComm& comm, uint32_t ulAddress, uint32_t ulLength, const std::string& path) {
    const bool wide = ulAddress >= kUploadWideAddress;
    const std::string name = NamePart(path);
    if (name.empty() || name.size() > kUploadMaxName || !ExtensionAccepted(name)) return RC_FILE_KIND;

    std::tm t = qvplatform::LocalTime();
    char dateE[64], dateJ[64];
    std::snprintf(dateE, sizeof dateE, "%02d/%02d/%04d %02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min);
    std::snprintf(dateJ, sizeof dateJ, "%04d/%02d/%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    char title[512];
    if (!comm.szMainVersion.empty())
        std::snprintf(title, sizeof title, "This file was uploaded from %s Version.%s at %s.",
                      comm.szPrinterName.c_str(), comm.szMainVersion.c_str(), dateE);
    else
        std::snprintf(title, sizeof title, "This file was uploaded at %s.", dateE);

    comm.Log(10, "\n[Frimware Upload]\n");
    comm.Log(20, "  Address           %08X\n", ulAddress);
    comm.Log(20, "  Length            %08X\n", ulLength);
    comm.Log(20, "  Printer Name      %s\n", comm.szPrinterName.c_str());
    comm.Log(20, "  Printer Version   %s\n", comm.szMainVersion.c_str());
    comm.Log(20, "  DateJ             %s\n", dateJ);
    comm.Log(20, "  DateE             %s\n", dateE);
    comm.Log(20, "  Memory PrinterID  %02X h\n", comm.bMemoryPrinterID);
    comm.Log(20, "  Memory PrinterID36 %d\n", comm.nMemoryPrinterID36);
    comm.Log(20, "  Header Address    %08X\n", wide ? 0xFFFFFF00u : 0x00FFFF00u);
    if (!comm.szMainVersion.empty())
        comm.Log(10, "  Uploaded from %s Version.%s at %s.\n", comm.szPrinterName.c_str(), comm.szMainVersion.c_str(),
            dateE);
    else
        comm.Log(10, "  Uploaded at %s.\n", dateE);
    comm.Log(20, "  Header Title      \n%s\n", title);

    if (comm.bMemoryPrinterID == 0) return RC_NO_COMMUNICATION;
    if (!RangeAddressable(ulAddress, ulLength)) {
        comm.Log(20, "  Upload range %08X:%08X runs past the %s addresses\n", ulAddress, ulLength,
                 wide ? "S3 record's 32-bit" : "S2 record's 24-bit");
        return RC_STATUS_ADDRESS;
    }
    const std::string header = UploadHeaderLine(wide, comm.bMemoryPrinterID, comm.nMemoryPrinterID36, title);
    comm.Log(20, "%s\n", header.c_str());
    if (comm.Setting.IF == IF_COM && comm.fNegotiation && !Negotiate(comm)) return RC_NEGOTIATION;

    qvplatform::TUpdateFile file;
    bool continued = false;
    if (!wide && qvplatform::PathExists(path)) {
        // An earlier S2 upload grows: its end line is overwritten by the new
        // records. Only a file that ends with that line: the new records
        // would otherwise overwrite the last data of one an upload left cut.
        std::string tail;
        if (!file.OpenExisting(path) || !file.ReadBeforeEnd(kUploadEndLineBytes, &tail)) return RC_FILE_OPEN;
        continued = tail == kEndLineS2;
        if (!continued) {
            comm.Log(20, "  %s does not end with the end record: written anew\n", name.c_str());
            file.Close();
        }
    }
    if (!continued) {
        if (!file.Create(path)) return RC_FILE_OPEN;
        std::string line = header + "\n";
        if (!file.Write(line.data(), line.size())) return RC_FILE_WRITE;
    }

    if (int32_t r = SendRequest(comm, ulAddress, ulLength)) return r;
    if (int32_t r = ReadRequestReply(comm)) return r;

    const char type = wide ? '3' : '2';
    const int32_t overhead = wide ? kS3Overhead : kS2Overhead;
    int64_t remaining = ulLength;
    uint32_t offset = 0;
    int32_t retries = 0;
    int32_t lastProgress = -1;
    std::vector<char> line(kUploadLineBuffer);
    while (remaining > 0) {
        // Gather one record: "S2"/"S3", count c, then 2 x c characters.
        size_t have = 0;
        size_t want = 4;
        int32_t reads = 0;
        for (;;) {
            if (comm.Cancelled()) return RC_INTERRUPTED;
            if (have >= 4) {
                int hi = HexValue(line[2]), lo = HexValue(line[3]);
                if (line[0] != 'S' || line[1] != type || hi < 0 || lo < 0) return RC_UNUSUAL_STATUS;
                want = 4 + 2 * static_cast<size_t>(hi * 16 + lo);
                if (have >= want) break;
            }
            if (reads >= kUploadReadsPerRecord) {
                if (int32_t r = SendByte(comm, qvcmd::kStatusRefused)) return r;
                if (retries > 0) return RC_NO_RESPONSE;
                ++retries;
                comm.Log(20, "  Upload again from %08X\n", ulAddress + offset);
                if (int32_t r = SendRequest(comm, ulAddress + offset, ulLength - offset)) return r;
                if (int32_t r = ReadRequestReply(comm)) return r;
                have = 0;
                want = 4;
                reads = 0;
                continue;
            }
            int32_t got = 0;
            comm.Receive(line.data() + have, static_cast<int32_t>(want - have), &got);
            ++reads;
            if (got > 0) {
                size_t before = have;
                have += static_cast<size_t>(got);
                // Line ends between records are no part of them.
                if (before == 0) {
                    size_t skip = 0;
                    while (skip < have && (line[skip] == '\r' || line[skip] == '\n')) ++skip;
                    std::copy(line.begin() + static_cast<std::ptrdiff_t>(skip),
                              line.begin() + static_cast<std::ptrdiff_t>(have), line.begin());
                    have -= skip;
                }
            }
            if (have < want) qvplatform::SleepMs(kUploadReadPauseMs);
        }
        retries = 0;
        uint32_t sum = 0;
        for (size_t i = 2; i + 1 < want; i += 2) {
            int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
            if (hi < 0 || lo < 0) return RC_UNUSUAL_STATUS;
            sum += static_cast<uint32_t>(hi * 16 + lo);
        }
        if ((sum & 0xFF) != 0xFF) {
            SendByte(comm, qvcmd::kStatusRefused);
            comm.Log(20, "  Upload checksum error at %08X\n", ulAddress + offset);
            return RC_UNUSUAL_STATUS;
        }
        std::string text(line.data(), want);
        text += "\n";
        if (!file.Write(text.data(), text.size())) return RC_FILE_WRITE;
        if (int32_t r = SendByte(comm, qvcmd::kStatusAccepted)) return r;

        const int32_t c = HexValue(line[2]) * 16 + HexValue(line[3]);
        const int32_t dataBytes = c - overhead > 0 ? c - overhead : 0;
        remaining -= dataBytes;
        if (remaining < 0) remaining = 0;
        offset += static_cast<uint32_t>(dataBytes);

        const int32_t p = kProgressFull - static_cast<int32_t>(remaining * kProgressFull / ulLength);
        if (p != lastProgress) {
            lastProgress = p;
            int32_t pad = static_cast<int32_t>(kUploadMaxName) - static_cast<int32_t>(name.size());
            if (pad > 0) comm.Log(10, "%*s", pad, "");
            comm.Log(10, "   Uploading...%03d.%d", p / 10, p % 10);
            comm.Ctx().Progress(comm.nFileCount, comm.nFileNo, kPhaseWrite, p);
            if (comm.pDebug && comm.pDebug->GetLevel() >= 10) {
                int64_t s = static_cast<int64_t>(std::time(nullptr)) - comm.nStartTime;
                comm.Log(10, "%%   TotalTime...%02d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
            }
            if (p / 10 == 100) comm.Log(10, "\n");
        }
    }
    const char* end = wide ? kEndLineS3 : kEndLineS2;
    if (!file.Write(end, std::strlen(end)) || !file.Close()) return RC_FILE_WRITE;
    return RC_UPLOAD_OK;
}

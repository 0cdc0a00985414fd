#include "flashwriter/file_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "comm/qvlnk.h"
#include "flashwriter/files/firmware_file.h"
#include "flashwriter/flash_protocol.h"
#include "flashwriter/identification.h"
#include "flashwriter/printer_commands.h"
#include "flashwriter/printer_reply.h"
#include "flashwriter/report.h"
#include "flashwriter/result_codes.h"
#include "platform/clock.h"
#include "support/debug.h"

namespace {

using qvcmd::kStatusAccepted;
using qvcmd::kStatusAddress;
using qvcmd::kStatusBufferFull;
using qvcmd::kStatusCrc;
using qvcmd::kStatusDataOk;
using qvcmd::kStatusEnd;
using qvcmd::kStatusErase;
using qvcmd::kStatusHeaderOk;
using qvcmd::kStatusLine;
using qvcmd::kStatusNone;
using qvcmd::kStatusRefused;
using qvcmd::kStatusSize;
using qvcmd::kStatusWrite;
// Progress is counted in thousandths; Progress() splits it into percent and tenths, so 537 is
// reported as 53 and 7.
constexpr int32_t kProgressFull = 1000;
constexpr int32_t kNoCode = 0;
// Product names of USB interfaces whose printers restart by themselves.
constexpr const char* kSelfRestartingUsb = "WL-N";

// One row of a status table. There is a table for each kind of packet because the same byte can be
// success after one and an error after another: kStatusDataOk completes a data block but is
// RC_ACK_DATA after a header.
struct STATUS_CODE {
    uint8_t bStatus;
    int32_t nCode;
};

// What a status means after each kind of packet (statuses that are handled
// in the transfer itself are not listed; any other unlisted one is 402).
constexpr STATUS_CODE kHeaderStatus[] = {
    {kStatusLine, RC_STATUS_LINE},       {kStatusErase, RC_STATUS_ERASE}, {kStatusBufferFull, RC_STATUS_BUFFER_FULL},
    {kStatusCrc, RC_STATUS_CRC},         {kStatusSize, RC_STATUS_SIZE},   {kStatusAddress, RC_STATUS_ADDRESS},
    {kStatusWrite, RC_STATUS_WRITE},     {kStatusAccepted, RC_ACK_RECORD}, {kStatusDataOk, RC_ACK_DATA},
};
// kStatusCrc is absent because BlockTransfer retries on it. kStatusEnd is absent as well and is
// not handled there after data, so it comes out as RC_UNUSUAL_STATUS.
constexpr STATUS_CODE kDataStatus[] = {
    {kStatusRefused, RC_STATUS_CHECKSUM}, {kStatusLine, RC_STATUS_LINE},  {kStatusErase, RC_STATUS_ERASE},
    {kStatusBufferFull, RC_STATUS_BUFFER_FULL}, {kStatusSize, RC_STATUS_SIZE}, {kStatusAddress, RC_STATUS_ADDRESS},
    {kStatusWrite, RC_STATUS_WRITE},     {kStatusAccepted, RC_ACK_RECORD}, {kStatusHeaderOk, RC_ACK_HEADER},
};
// None, refused, accepted and end are left out here, since RecordTransfer deals with them before
// it looks in this table.
constexpr STATUS_CODE kRecordStatus[] = {
    {kStatusLine, RC_STATUS_LINE},       {kStatusErase, RC_STATUS_ERASE}, {kStatusBufferFull, RC_STATUS_BUFFER_FULL},
    {kStatusCrc, RC_STATUS_CRC},         {kStatusSize, RC_STATUS_SIZE},   {kStatusAddress, RC_STATUS_ADDRESS},
    {kStatusWrite, RC_STATUS_WRITE},     {kStatusHeaderOk, RC_ACK_HEADER}, {kStatusDataOk, RC_ACK_DATA},
};
// The reply to the zeros after a refused record: 00, 01 and 81 pass.
constexpr STATUS_CODE kRecoveryStatus[] = {
    {kStatusNone, kNoCode},              {kStatusRefused, kNoCode},       {kStatusAccepted, kNoCode},
    {kStatusLine, RC_STATUS_LINE},       {kStatusErase, RC_STATUS_ERASE}, {kStatusBufferFull, RC_STATUS_BUFFER_FULL},
    {kStatusCrc, RC_STATUS_CRC},         {kStatusSize, RC_STATUS_SIZE},   {kStatusAddress, RC_STATUS_ADDRESS},
    {kStatusWrite, RC_STATUS_WRITE},     {kStatusHeaderOk, RC_ACK_HEADER}, {kStatusDataOk, RC_ACK_DATA},
    {kStatusEnd, RC_END_RECORD},
};

// The table's length is deduced from the argument, so rows can be added without touching the
// callers. The first matching row wins.
template <size_t N>
int32_t CodeOf(const STATUS_CODE (&table)[N], uint8_t status) {
    for (const STATUS_CODE& e : table)
        if (e.bStatus == status) return e.nCode;
    return RC_UNUSUAL_STATUS;
}

// A millisecond stopwatch whose laps go into the manager's time counters.
class Stopwatch {
public:
    Stopwatch() : nStart(qvplatform::SteadyMillis()) {}
    // AddTo does not restart the watch. Each measured phase has to begin with Restart, or the time
    // of the phase before it is counted twice.
    void Restart() { nStart = qvplatform::SteadyMillis(); }
    // Adds the time since the last restart to counter.
    void AddTo(int32_t& counter) const { counter += static_cast<int32_t>(qvplatform::SteadyMillis() - nStart); }

private:
    uint64_t nStart;
};

void Progress(TQVComm& comm, const TFirmwareFile& file, int32_t value) {
    std::string name = file.Name;   // ReportWrite shortens the name it is given
    ReportWrite(comm, name, static_cast<int32_t>(file.DataSize), value / 10, value % 10);
}

int32_t SendZeros(TQVComm& comm, int32_t n) {
    // One shared zero block serves every caller, so n must not exceed kHeaderResyncBudget.
    static const std::vector<uint8_t> zeros(kHeaderResyncBudget, 0);
    return SendAll(comm, zeros.data(), n);
}

bool IsUsbKind(const TQVComm& comm) {
    // A serial port with bQVCOMUSB set counts as USB too, so it gets the same restart and
    // reconnect after a firmware write.
    return comm.Setting.IF == IF_USB || comm.Setting.IF == IF_USBPRN || (comm.Setting.IF == IF_COM && comm.bQVCOMUSB);
}

// Restarts the printer through the interface and reconnects: 0, 1001 or 416.
int32_t ResetAndReconnect(TQVComm& comm) {
    comm.Open();
    comm.ResetDevice();
    // The wait and the reopening are reached only when the close worked; a port that will not
    // close ends here with 1001.
    if (comm.Close() == 0) return RC_APP_COMMUNICATION;
    WaitReset(comm);
    return ExOpen(comm) ? RC_UPDATE_OK : RC_HARD_RESET;
}

// Back to the saved speed and default time-outs after the printer took
// settings it acts on by restarting: 0 or 416.
int32_t ReturnAfterModeOut(TQVComm& comm) {
    WaitModeOut(comm);
    comm.Close();
    // Speed and time-outs are put back between Close and ExOpen, so that the port is reopened with
    // them and not with those of the transfer.
    comm.Setting.BaudRate = comm.nSavedBaudRate;
    comm.SetDefaultTimeouts();
    return ExOpen(comm) ? RC_UPDATE_OK : RC_HARD_RESET;
}

int32_t WriteLogo(TQVComm& comm, TFirmwareFile& file) {
    comm.SetTransferTimeouts(kRawTransferBytes);
    if (WriteRawData(comm, file.pData.data(), file.DataSize, file, 0) != 0) return RC_SEND_FAILED;
    // Only the network interface needs a restart after a logo; on the others the file is done once
    // the data is sent.
    if (comm.Setting.IF != IF_NET) return RC_UPDATE_OK;
    // Either failure of the restart, 1001 included, is reported as RC_HARD_RESET.
    return ResetAndReconnect(comm) == RC_UPDATE_OK ? RC_UPDATE_OK : RC_HARD_RESET;
}

int32_t WriteMemorySettings(TQVComm& comm, TFirmwareFile& file) {
    comm.SetTransferTimeouts(kRawTransferBytes);
    if (WriteRawData(comm, file.pData.data(), file.DataSize, file, 0) != 0) return RC_SEND_FAILED;
    // Unlike a logo, settings end with the wait and reconnect on every interface.
    return ReturnAfterModeOut(comm);
}

// Restores a backup in a fixed order: model check, logo part, settings part. Needs file.pBak to be
// set, which WriteFirmwareFile checks before it calls. Nothing is written to a printer whose name
// differs from the one in the backup.
int32_t WriteBackup(TQVComm& comm, TFirmwareFile& file) {
    const RST_INFO& rst = file.pBak->RstInfo();
    comm.SetTransferTimeouts(kRawTransferBytes);
    comm.Log(20, "  Type S \n");
    comm.Drain();
    int32_t written = 0;
    comm.Send(qvcmd::kPrinterName, sizeof qvcmd::kPrinterName, &written);
    PRINTER_REPLY reply = ReadReply(comm);
    // A reply that is not a text block leaves the name empty, so the comparison below normally
    // fails and a silent printer ends with RC_PRINTER_ID.
    comm.szPrinterName = reply.IsTextBlock(qvcmd::kNormalTextHeader) ? reply.Text(1) : std::string();
    const std::string model = TBakFile::FieldText(rst.szModelName, MAX_NAME);
    // The name in the backup carries a trailing CR LF and the one from the reply does not, hence
    // the added line end: "ABC" matches "ABC\r\n".
    if (comm.szPrinterName + "\r\n" != model) return RC_PRINTER_ID;

    // Values 1 and 2 both mean that there is a logo to send. They differ in what follows it: after
    // 2 the code waits for the printer and reconnects before going on.
    const uint8_t logoKeep = rst.LogoData.byDataKeep;
    const bool withLogo = logoKeep == 1 || logoKeep == 2;
    const bool withSettings = rst.SettingData.byDataKeep == 1;
    if (withLogo) comm.Log(20, "  bFontDataExist == TRUE \n");
    if (withSettings) comm.Log(20, "  bSettingDataExist == TRUE \n");
    if (withLogo) {
        comm.Log(20, "  SendData LOGO\n");
        if (WriteRawData(comm, rst.LogoData.pbyUpdate.data(), static_cast<uint32_t>(rst.LogoData.pbyUpdate.size()),
                         file, 1) != 0) {
            comm.Log(20, "  SendData ERROR\n");
            return RC_SEND_FAILED;
        }
        // With 2 the reconnect comes first, then the settings if there are any. With 1 and no
        // settings the file ends as a plain logo does, with a restart on the network only. With 1
        // and settings, the settings follow at once and the reconnect after them serves for both.
        if (logoKeep == 2) {
            if (ReturnAfterModeOut(comm) != RC_UPDATE_OK) return RC_HARD_RESET;
            if (!withSettings) return RC_UPDATE_OK;
        } else if (!withSettings) {
            if (comm.Setting.IF != IF_NET) return RC_UPDATE_OK;
            return ResetAndReconnect(comm) == RC_UPDATE_OK ? RC_UPDATE_OK : RC_HARD_RESET;
        }
    }
    if (!withSettings) return RC_UPDATE_OK;
    comm.Log(20, "  SendData Setting\n");
    if (WriteRawData(comm, rst.SettingData.pbyUpdate.data(), static_cast<uint32_t>(rst.SettingData.pbyUpdate.size()),
                     file, 2) != 0)
        return RC_SEND_FAILED;
    return ReturnAfterModeOut(comm);
}

// Resynchronises after a refused header: zero blocks until the printer
// answers the memory-mode ID query again. 0 or 401 (budget spent), 400.
int32_t ResyncHeader(TQVComm& comm, const TFirmwareFile& file) {
    int32_t budget = kHeaderResyncBudget;
    for (;;) {
        if (comm.Cancelled()) return RC_INTERRUPTED;
        // The budget bounds the loop: a printer that never answers the query costs at most
        // kHeaderResyncBudget zeros and then gives RC_NO_RESPONSE.
        if (budget < 1) return RC_NO_RESPONSE;
        comm.Drain();
        if (budget >= kResyncPiece) {
            if (!SendZeros(comm, kResyncPiece)) return RC_SEND_FAILED;
            budget -= kResyncPiece;
        } else {
            budget = 0;   // a remainder cannot happen with whole pieces; never loop on it
        }
        // Only 1 counts as being back in step. With any other result the loop sends more zeros,
        // since the printer may still be taking them as part of the broken header.
        if (CheckMemoryPrinterID(comm, file.PrinterID, static_cast<int32_t>(file.PrinterID36)) == 1) break;
    }
    comm.Drain();
    return RC_UPDATE_OK;
}

// Completes a refused block with zeros until the printer answers again.
int32_t ResyncData(TQVComm& comm, const TFirmwareFile& file, uint32_t nDataLength) {
    // The printer can still be waiting for as much as the whole block, so the block's length is
    // the budget. An empty block has none and gives RC_NO_RESPONSE at once.
    int32_t budget = static_cast<int32_t>(nDataLength);
    for (;;) {
        if (comm.Cancelled()) return RC_INTERRUPTED;
        if (budget < 1) return RC_NO_RESPONSE;
        comm.Drain();
        // Whole pieces go first, then the remainder: a block of two pieces and 5 bytes is filled
        // up with one piece, another piece and 5 zeros. The next line keeps n within what is left
        // of the budget.
        int32_t n = budget >= kResyncPiece ? kResyncPiece : static_cast<int32_t>(nDataLength % kResyncPiece);
        if (n <= 0 || n > budget) n = budget;
        if (!SendZeros(comm, n)) return RC_SEND_FAILED;
        budget -= n;
        if (CheckMemoryPrinterID(comm, file.PrinterID, static_cast<int32_t>(file.PrinterID36)) == 1) break;
    }
    comm.Drain();
    return RC_UPDATE_OK;
}

// Over TCP the pieces of one send call do not show on the wire: while the
// blocks go out, the transport hands each block's data to one send call
// rather than in its default 1 KiB pieces (each piece costs a call and a
// wake-up of the other side). The caller's setting comes back afterwards.
class WholeBlockSends {
public:
    WholeBlockSends(TQVComm& comm, const TFirmwareFile& file) {
        if (comm.Setting.IF != IF_NET) return;
        m_port = comm.Ports().Get(IF_NET);
        if (!m_port) return;
        m_saved = m_port->GetSendBlockSize();
        uint32_t largest = 0;
        for (const REC_V2_ENTRY& e : file.pRecV2) largest = std::max(largest, e.nDataLength);
        const int32_t want = static_cast<int32_t>(std::min<uint32_t>(largest, QV_MAX_SEND_BLOCK));
        if (want <= m_saved || m_port->SetSendBlockSize(want) != 1) m_port = nullptr;
    }
    ~WholeBlockSends() {
        if (m_port) m_port->SetSendBlockSize(m_saved);
    }
    WholeBlockSends(const WholeBlockSends&) = delete;
    WholeBlockSends& operator=(const WholeBlockSends&) = delete;

private:
    TQVLNK* m_port = nullptr;
    int32_t m_saved = 0;
};

// Sends each entry as a header, waits for its status, then sends the data and waits again. Success
// is returned from one place only: the printer answering the last entry's header with kStatusEnd.
int32_t BlockTransfer(TQVComm& comm, TFirmwareFile& file, Stopwatch& clock) {
    int32_t nBlockSize = 0;
    // The first file uses the block size already held in comm; for later files the printer is
    // asked now.
    if (file.nFileIndex == 0) {
        nBlockSize = comm.FnBlockSize;
        comm.Log(30, "  FnBlockSize       %d\n", nBlockSize);
    } else {
        const int32_t r = ReadHsBlockSize(comm, &nBlockSize);
        if (r == kHsNoReply) return RC_NO_RESPONSE;
        if (r == kHsSendFailed) return RC_SEND_FAILED;
        if (r != 1) return RC_HS_BLOCK_SIZE;
        comm.Log(30, "  nBlockSize        %d\n", nBlockSize);
    }
    // The conversion fills file.pRecV2, so it has to come before WholeBlockSends, which looks
    // there for the largest block, and before the loop. A size of 0 or less never reaches it.
    if (nBlockSize <= 0 || !file.RecToRecV2(static_cast<uint32_t>(nBlockSize))) return RC_APP_MEMORY;
    comm.SetTransferTimeouts(static_cast<uint32_t>(nBlockSize));
    const WholeBlockSends wholeBlocks(comm, file);
    clock.AddTo(comm.nConstTime);
    comm.Log(30, "CommTime %d\n", comm.nConstTime);

    const size_t n = file.pRecV2.size();
    for (size_t i = 0; i < n; ++i) {
        const REC_V2_ENTRY& e = file.pRecV2[i];
        // With 4 entries the first gives 250, or 25.0 percent, and the last gives 1000.
        const int32_t progress = static_cast<int32_t>((i + 1) * kProgressFull / n);
        int32_t headerFails = 0, dataFails = 0;
        for (;;) {
            // A stop request ends the transfer between packets, as a failure would.
            if (comm.Cancelled()) return RC_INTERRUPTED;
            clock.Restart();
            if (!SendAll(comm, e.Header, static_cast<int32_t>(e.nHeaderLength))) return RC_SEND_FAILED;
            clock.AddTo(comm.nWriteTime);
            clock.Restart();
            uint8_t st = ReadStatus(comm, kHeaderStatusSeconds);
            if (comm.Cancelled()) return RC_INTERRUPTED;
            // The end status is right only for the last entry. Earlier it means that the printer
            // stopped before all blocks were sent, and the file fails.
            if (st == kStatusEnd) {
                if (i + 1 != n) return RC_END_RECORD;
                Progress(comm, file, progress);
                return RC_UPDATE_OK;
            }
            if (st == kStatusNone || st == kStatusRefused) {
                // A header is resent once. A second failure in a row returns a code that tells
                // silence from a refusal.
                if (headerFails > 0) return st == kStatusNone ? RC_NO_RESPONSE : RC_STATUS_CHECKSUM;
                comm.Log(20, "  Header %d refused %02X: resynchronising\n", static_cast<int>(i), st);
                if (int32_t r = ResyncHeader(comm, file)) return r;
                clock.AddTo(comm.nReadTime);
                ++headerFails;
                continue;
            }
            if (st != kStatusHeaderOk) return CodeOf(kHeaderStatus, st);
            Progress(comm, file, progress);

            clock.AddTo(comm.nReadTime);
            clock.Restart();
            // An empty block (the last entry) has nothing to send, and sending nothing cannot fail.
            if (e.nDataLength > 0 && !SendAll(comm, e.pData, static_cast<int32_t>(e.nDataLength)))
                return RC_SEND_FAILED;
            clock.AddTo(comm.nWriteTime);
            clock.Restart();
            st = ReadStatus(comm, kDataStatusSeconds);
            if (comm.Cancelled()) return RC_INTERRUPTED;
            if (st == kStatusDataOk) {
                Progress(comm, file, progress);
                clock.AddTo(comm.nReadTime);
                break;
            }
            // Silence and a CRC error are the two data failures worth a retry; any other status
            // ends the file with its own code.
            if (st != kStatusNone && st != kStatusCrc) return CodeOf(kDataStatus, st);
            if (dataFails > 0) return st == kStatusNone ? RC_NO_RESPONSE : RC_STATUS_CRC;
            comm.Log(20, "  Block %d refused %02X: resynchronising\n", static_cast<int>(i), st);
            if (int32_t r = ResyncData(comm, file, e.nDataLength)) return r;
            clock.AddTo(comm.nReadTime);
            ++dataFails;
            // The retry starts again from the header, which gets a fresh allowance. dataFails is
            // kept, so an entry costs at most two data sends and four header sends before the loop
            // gives up.
            headerFails = 0;
        }
    }
    // Reached when the last block's data was accepted without the end status having come, or when
    // there were no entries. Both count as failure.
    return RC_END_RECORD;
}

// 0, 400, or the interrupted code when a stop came during a retry pause.
int32_t SendRecord(TQVComm& comm, const REC_ENTRY& rec) {
    for (int32_t t = 0; t < kRecordSendTries; ++t) {
        // The pause comes only before a repeat, so the first try goes out at once and the last
        // failure returns without waiting. Each try sends the record from its beginning.
        if (t > 0 && !CancellableWait(comm, kSendRetryMs)) return RC_INTERRUPTED;
        if (SendAll(comm, rec.pRecord, static_cast<int32_t>(rec.nLength))) return RC_UPDATE_OK;
    }
    return RC_SEND_FAILED;
}

int32_t RecordTransfer(TQVComm& comm, TFirmwareFile& file, Stopwatch& clock) {
    // The records, should the file's data be in the blocks' form.
    file.RestoreRecords();
    clock.AddTo(comm.nConstTime);
    const uint32_t n = file.RecRecord;
    int32_t failures = 0;
    // No increment here: i moves on only when the printer accepts a record, so a refused one is
    // sent again by the next pass.
    for (uint32_t i = file.StartRec; i < n;) {
        // Widened to 64 bits because the product by 1000 would overflow 32 bits beyond about 4.29
        // million records.
        const int32_t progress = static_cast<int32_t>((uint64_t{i} + 1) * kProgressFull / n);
        if (comm.Cancelled()) return RC_INTERRUPTED;
        clock.Restart();
        if (int32_t e = SendRecord(comm, file.pRec[i])) return e;
        clock.AddTo(comm.nWriteTime);
        clock.Restart();
        uint8_t st = ReadStatus(comm, kRecordStatusSeconds);
        if (comm.Cancelled()) return RC_INTERRUPTED;
        if (st == kStatusAccepted) {
            Progress(comm, file, progress);
            // The count is per record: after an acceptance the next record has its own single
            // retry.
            failures = 0;
            clock.AddTo(comm.nReadTime);
            ++i;
            continue;
        }
        if (st == kStatusEnd) {
            // As with blocks, the end status is success only on the last record.
            if (i + 1 != n) return RC_END_RECORD;
            Progress(comm, file, progress);
            clock.AddTo(comm.nReadTime);
            return RC_UPDATE_OK;
        }
        if (st != kStatusNone && st != kStatusRefused) return CodeOf(kRecordStatus, st);
        if (failures > 0) return st == kStatusNone ? RC_NO_RESPONSE : RC_STATUS_CHECKSUM;
        comm.Log(20, "  Record %d refused %02X: recovering\n", static_cast<int>(i), st);
        if (!SendZeros(comm, kRecordRecoveryZeros)) return RC_SEND_FAILED;
        uint8_t r = ReadStatus(comm, kRecoveryStatusSeconds);
        // Code 0 means that the same record is sent again. This holds even when the reply to the
        // zeros was kStatusAccepted; i does not move.
        if (int32_t code = CodeOf(kRecoveryStatus, r)) return code;
        ++failures;
        clock.AddTo(comm.nReadTime);
    }
    // Reached when the last record was merely accepted, with no end status, or when StartRec
    // leaves no records to send.
    return RC_END_RECORD;
}

// The code a printer-ID check ends the file with: 0 to go on. Silence, a
// failed send and another device at the port are the link's failures,
// whatever the ID check setting.
int32_t PrinterIdCode(const TQVComm& comm, int32_t check) {
    if (check == kMemoryIdNoReply || check == kMemoryIdOtherPrinter) return RC_NO_RESPONSE;
    if (check == kMemoryIdSendFailed) return RC_SEND_FAILED;
    if (check != 1 && !comm.fNoPrinterIDCheck) return RC_PRINTER_ID;
    return RC_UPDATE_OK;
}

int32_t WriteFirmware(TQVComm& comm, TFirmwareFile& file, Stopwatch& clock) {
    const int32_t id36 = static_cast<int32_t>(file.PrinterID36);
    int32_t r = CheckMemoryPrinterID(comm, file.PrinterID, id36);
    // A result of 0 leads to one attempt to enter memory mode and a second check. If that gives 0
    // again, PrinterIdCode treats it as a wrong ID. Any other first result is judged as it is,
    // without ModeIn.
    if (r == 0) {
        if (!ModeIn(comm)) return RC_MEMORY_MODE;
        if (int32_t c = PrinterIdCode(comm, CheckMemoryPrinterID(comm, file.PrinterID, id36))) return c;
    } else if (int32_t c = PrinterIdCode(comm, r)) {
        return c;
    }
    if (!comm.fNoInfo03Check) {
        if (int32_t c = CheckInfo03(comm, file.Info03Data.data(), static_cast<int32_t>(file.Info03Count))) return c;
    }
    // Negotiation is for serial ports only, and a failure ends the file before any firmware data
    // is sent.
    if (comm.Setting.IF == IF_COM && comm.fNegotiation && !Negotiate(comm)) return RC_NEGOTIATION;

    int32_t fVer10 = 0;
    if (file.nFileIndex == 0) {
        fVer10 = comm.FIsVer10;
        comm.Log(30, "  FIsVer10          %d\n", fVer10);
    } else {
        int32_t fHsInfo = 0;
        const int32_t hs = ReadHsVersion(comm, &fVer10, &fHsInfo);
        if (hs == kHsSendFailed) return RC_SEND_FAILED;
        if (hs != 1) return RC_HS_PROTOCOL_VERSION;
    }
    comm.Log(30, "  IsVer10           %d\n", fVer10);
    comm.Log(30, "  fLowSpeed         %d\n", comm.fLowSpeed);
    // Blocks need both the version flag at 1 and low speed off; every other combination falls back
    // to records.
    r = (fVer10 == 1 && comm.fLowSpeed == 0) ? BlockTransfer(comm, file, clock) : RecordTransfer(comm, file, clock);
    if (r != RC_UPDATE_OK) return r;

    // The printer restarts into the new firmware.
    clock.Restart();
    ModeOut(comm);
    // Reached only after a complete transfer. USB links are reset and reopened here, except for
    // type 'B' files and for products that restart by themselves. Other interfaces are left as
    // ModeOut leaves them.
    if (IsUsbKind(comm) && file.FirmwareType != 'B' &&
        comm.USBInfo.szUSBProductName.find(kSelfRestartingUsb) == std::string::npos) {
        if (int32_t e = ResetAndReconnect(comm)) return e;
    }
    clock.AddTo(comm.nConstTime);
    return RC_UPDATE_OK;
}

}  // namespace

int32_t WriteRawData(TQVComm& comm, const uint8_t* pData, uint32_t nLength, TFirmwareFile& file, int32_t nPart) {
    (void)nPart;
    uint32_t o = 0;
    while (o < nLength) {
        const uint32_t n = nLength - o >= kRawPiece ? kRawPiece : nLength - o;
        const bool whole = n == kRawPiece;
        if (whole) comm.Log(20, "  Write 1024 %x\n", o);
        else comm.Log(20, "  Write n %x\n", o);
        if (comm.Cancelled()) return RC_INTERRUPTED;
        int32_t t = 0;
        for (; t < kRawSendTries; ++t) {
            if (t > 0) {
                if (!CancellableWait(comm, kSendRetryMs)) return RC_INTERRUPTED;
                if (whole) comm.Log(20, "  Error retry%d Write 1024 %x\n", t, o);
                else comm.Log(20, "  Error retry%d Write n %x\n", t, o);
            }
            if (SendAll(comm, pData + o, static_cast<int32_t>(n))) break;
        }
        if (t == kRawSendTries) {
            comm.Log(20, "  Error Write\n");
            return RC_SEND_FAILED;
        }
        o += n;
        if (!whole) {
            comm.Log(20, "  RecProgress(E)\n");
            Progress(comm, file, kProgressFull);
            comm.Ctx().Wait(kRawPauseMs);
            return RC_UPDATE_OK;
        }
        Progress(comm, file, static_cast<int32_t>(uint64_t{o} * kProgressFull / nLength));
        comm.Ctx().Wait(kRawPauseMs);
        if (o == nLength) {
            comm.Log(20, "  RecProgress(2)\n");
            return RC_UPDATE_OK;
        }
    }
    return RC_UPDATE_OK;
}

int32_t WriteFirmwareFile(TQVComm& comm, TFirmwareFile& file) {
    // Started before the port is opened, so for firmware the opening, ID checks and negotiation
    // are all counted in nConstTime. The raw paths do not use it.
    Stopwatch clock;
    comm.Log(20, "  RecProgress(1) %s %d \n", file.Name.c_str(), static_cast<int>(file.DataSize));
    Progress(comm, file, 0);
    // Saved before anything can change the speed; ReturnAfterModeOut goes back to this value.
    comm.nSavedBaudRate = comm.Setting.BaudRate;
    if (comm.Open() != 1) return RC_PORT_OPEN;
    comm.Drain();
    if (comm.fPreModeIn == 1 && !SendAll(comm, qvcmd::kPreModeIn, sizeof qvcmd::kPreModeIn)) return RC_SEND_FAILED;
    if (!SendAll(comm, qvcmd::kPreamble, sizeof qvcmd::kPreamble)) return RC_SEND_FAILED;
    comm.Drain();
    // Type 'S' covers two kinds of file, told apart by whether a backup was loaded into pBak. A
    // letter other than 'L' or 'S' is written as firmware.
    switch (file.FirmwareType) {
        case 'L': return WriteLogo(comm, file);
        case 'S': return file.pBak ? WriteBackup(comm, file) : WriteMemorySettings(comm, file);
        default: return WriteFirmware(comm, file, clock);
    }
}

#include "flashwriter/identification.h"

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "flashwriter/flash_protocol.h"
#include "flashwriter/printer_commands.h"
#include "flashwriter/printer_reply.h"
#include "flashwriter/report.h"
#include "flashwriter/result_codes.h"
#include "platform/clock.h"
#include "support/debug.h"

namespace {

// Both limits count the header and the closing zero: 8 is two header bytes, five digits and the
// zero, and 7 is one header byte, five digits and the zero.
constexpr int32_t kNormalExtendedMax = 8;
constexpr int32_t kMemoryExtendedMax = 7;
constexpr int32_t kInfoItemCommandLength = 5;

template <size_t N>
int32_t SendCommand(TQVComm& comm, const uint8_t (&cmd)[N]) {
    return SendAll(comm, cmd, static_cast<int32_t>(N));
}

bool IsUsbLike(const TQVComm& comm) {
    return comm.Setting.IF == IF_USB || (comm.Setting.IF == IF_COM && comm.bQVCOMUSB);
}

// atoi stops at the first character that is not a digit and gives 0 when there is none, so a block
// without digits reads as ID 0.
int32_t DecimalAfter(const PRINTER_REPLY& r, int32_t headerLen) {
    return std::atoi(r.Text(headerLen).c_str());
}

// The printer-ID reply in normal mode: automatic statuses that come first
// are skipped, a short pause between reads.
PRINTER_REPLY ReadIdReply(TQVComm& comm) {
    PRINTER_REPLY r = ReadReply(comm);
    for (int32_t reads = 1; r.IsAutoStatus() && reads < kIdReplyReads; ++reads) {
        comm.Ctx().Wait(kIdReplyPauseMs);
        r = ReadReply(comm);
    }
    return r;
}

// Extended ID in normal mode: block "=$" digits 00 of at most 8 bytes.
int32_t ReadNormalExtendedId(TQVComm& comm) {
    if (!SendCommand(comm, qvcmd::kExtendedId)) return 0;
    PRINTER_REPLY r = ReadReply(comm);
    // The length test of 3 protects the two header bytes and the closing zero. A failed query and
    // a block without digits both end as 0, which callers cannot tell apart.
    if (r.IsBlock() && r.nLen <= kNormalExtendedMax && r.nLen >= 3 && r.Data[0] == qvcmd::kNormalExtendedHeader[0] &&
        r.Data[1] == qvcmd::kNormalExtendedHeader[1] && r.Data[r.nLen - 1] == 0x00)
        return DecimalAfter(r, 2);
    return 0;
}

// Extended ID in memory-writing mode: block "1" digits 00 of at most 7
// bytes; -1 when the reply has another form, kMemoryIdNoReply without one,
// kMemoryIdSendFailed when the query could not be sent.
int32_t ReadMemoryExtendedId(TQVComm& comm) {
    if (!SendCommand(comm, qvcmd::kExtendedId)) return kMemoryIdSendFailed;
    PRINTER_REPLY r = ReadReply(comm);
    if (r.IsNone()) return kMemoryIdNoReply;
    if (r.IsBlock() && r.nLen <= kMemoryExtendedMax && r.nLen >= 2 && r.Data[0] == qvcmd::kMemoryHeader &&
        r.Data[r.nLen - 1] == 0x00)
        return DecimalAfter(r, 1);
    return -1;
}

void RefillUsbInfo(TQVComm& comm) {
    comm.USBInfo = USB_IF_INFO();
    comm.Ports().GetPortInfo(comm.Setting.IF, &comm.USBInfo);
}

void RefillPortInfo(TQVComm& comm) {
    if (IsUsbLike(comm)) {
        RefillUsbInfo(comm);
    } else if (comm.Setting.IF == IF_NET) {
        FILE* list = comm.NetInfo.fpList;
        comm.NetInfo = NET_IF_INFO();
        comm.NetInfo.NWICRevD = 1;
        comm.NetInfo.fpList = list;
        comm.Ports().GetPortInfo(IF_NET, &comm.NetInfo);
    }
}

// One query answered by a "_" text block; empty otherwise.
std::string QueryText(TQVComm& comm, const uint8_t (&cmd)[3], int32_t step) {
    std::string text;
    if (!comm.Cancelled() && SendCommand(comm, cmd)) {
        PRINTER_REPLY r = ReadReply(comm);
        if (r.IsTextBlock(qvcmd::kNormalTextHeader)) text = r.Text(1);
    }
    ReportStep(comm, step);
    return text;
}

// One query answered by a single byte; fallback otherwise.
uint8_t QueryByte(TQVComm& comm, const uint8_t (&cmd)[3], int32_t step, uint8_t fallback) {
    uint8_t value = fallback;
    if (!comm.Cancelled() && SendCommand(comm, cmd)) {
        PRINTER_REPLY r = ReadReply(comm);
        if (r.IsSingleByte()) value = r.Data[0];
    }
    ReportStep(comm, step);
    return value;
}

// Preamble (with the pre-mode-in first when asked), between two drains.
int32_t SendPreamble(TQVComm& comm) {
    comm.Drain();
    if (comm.fPreModeIn == 1 && !SendCommand(comm, qvcmd::kPreModeIn)) return 0;
    if (!SendCommand(comm, qvcmd::kPreamble)) return 0;
    comm.Drain();
    return 1;
}

// Feeds zero bytes to a printer that did not answer (one that waits for the
// rest of a record) until it answers the printer-ID query. 1 answered.
int32_t FeedZeros(TQVComm& comm, PRINTER_REPLY* reply) {
    int32_t budget = comm.Setting.IF == IF_COM ? kZeroFeedBudgetSerial : kZeroFeedBudgetOther;
    static const std::vector<uint8_t> zeros(kZeroFeedBlock, 0);
    for (;;) {
        comm.Open();
        if (!CancellableWait(comm, kZeroFeedPauseMs)) return 0;
        comm.Drain();
        int32_t written = 0;
        int32_t ok = comm.Send(zeros.data(), kZeroFeedBlock, &written);
        if (ok != 1 || written != kZeroFeedBlock) {
            comm.Log(20, "  Error rSize %d\n", written);
            return 0;
        }
        budget -= written;
        if (!SendCommand(comm, qvcmd::kPrinterId)) return 0;
        *reply = ReadReply(comm);
        if (reply->IsSingleByte() || reply->IsValueBlock(qvcmd::kMemoryHeader)) return 1;
        if (budget <= 0) return 0;
        comm.Close();
    }
}

int32_t OtherPrinter(TQVComm& comm, const char* mode, uint8_t id, uint8_t identified) {
    comm.Log(20, "  Printer ID %02X h in %s mode, the printer identified had %02X h: not that printer\n", id, mode,
             identified);
    return kMemoryIdOtherPrinter;
}

// ReadPrinterInfo's steps; *pModeInSent is set once the printer was asked
// into memory-writing mode.
int32_t Identify(TQVComm& comm, int32_t fMemoryMode, int32_t fReadBoot, bool* pModeInSent);

}  // namespace

int32_t ReadPrinterInfo(TQVComm& comm, int32_t fMemoryMode, int32_t fReadBoot) {
    bool modeInSent = false;
    const int32_t r = Identify(comm, fMemoryMode, fReadBoot, &modeInSent);
    if (r != 1 && modeInSent && comm.Cancelled()) {
        // Stopped once the printer was asked into memory-writing mode (its
        // answer may still be on the way): it is taken out again, as the
        // writer's failure path does, or it would wait there for records
        // and answer no status.
        comm.Log(20, "  Identification cancelled after the mode-in: mode out\n");
        ModeOut(comm);
    }
    return r;
}

namespace {

int32_t Identify(TQVComm& comm, int32_t fMemoryMode, int32_t fReadBoot, bool* pModeInSent) {
    ReportStep(comm, 0);
    int32_t inMemory = 0, needEnter = 1;

    if (fMemoryMode == 1 && IsUsbLike(comm)) {
        RefillUsbInfo(comm);
        if (comm.USBInfo.szUSBProductName.find("WL-N11") != std::string::npos) comm.fLowSpeed = 1;
        else if (comm.USBInfo.szUSBProductName.find("WL-N12") != std::string::npos) comm.fPreModeIn = 1;
    }

    comm.Drain();
    if (comm.fPreModeIn == 1 && !SendCommand(comm, qvcmd::kPreModeIn)) {
        ReportStep(comm, 1);
        return 0;
    }
    if (!SendCommand(comm, qvcmd::kPreamble)) {
        ReportStep(comm, 1);
        return 0;
    }
    comm.Drain();
    comm.bNormalPrinterID = 0;
    comm.bMemoryPrinterID = 0;
    comm.nNormalPrinterID36 = 0;
    comm.nMemoryPrinterID36 = 0;

    if (!SendCommand(comm, qvcmd::kPrinterId)) return 0;
    PRINTER_REPLY r = ReadIdReply(comm);
    if (r.IsNone()) {
        if (fMemoryMode == 0) return 0;
        PRINTER_REPLY fed;
        if (!FeedZeros(comm, &fed)) return 0;
        comm.Drain();
        if (!SendCommand(comm, qvcmd::kPreamble) || !SendCommand(comm, qvcmd::kPrinterId)) return 0;
        r = ReadIdReply(comm);
        if (r.IsNone()) return 0;
    }

    if (r.IsSingleByte()) {
        comm.bNormalPrinterID = r.Data[0];
        inMemory = 0;
        needEnter = 1;
        if (comm.bNormalPrinterID == 1) comm.nNormalPrinterID36 = ReadNormalExtendedId(comm);
    } else if (r.IsValueBlock(qvcmd::kMemoryHeader)) {
        comm.bMemoryPrinterID = r.Data[1];
        inMemory = 1;
        needEnter = 0;
        if (comm.bMemoryPrinterID == 1) {
            int32_t id36 = ReadMemoryExtendedId(comm);
            comm.nMemoryPrinterID36 = id36 < 0 ? 0 : id36;
        }
    } else {
        ReportStep(comm, 2);
        return 0;
    }

    RefillPortInfo(comm);

    if (inMemory == 0) {
        comm.szMainVersion = QueryText(comm, qvcmd::kVersionText, 5);
        comm.bMainVersionID = QueryByte(comm, qvcmd::kVersionId, 6, 0);
        comm.szPrinterName = QueryText(comm, qvcmd::kPrinterName, 7);
        comm.szSerialNumber = QueryText(comm, qvcmd::kSerialNumber, 8);
        comm.bPrinterTypeID = QueryByte(comm, qvcmd::kTypeId, 9, 255);
        comm.szLanguage = QueryText(comm, qvcmd::kLanguage, 10);
    }

    if (fMemoryMode == 0 && fReadBoot == 0 && inMemory == 0) {
        ReportStep(comm, 20);
        return 1;
    }

    if (needEnter == 1) {
        *pModeInSent = true;
        inMemory = ModeIn(comm);
    }
    if (inMemory != 1) return 0;

    ReportStep(comm, 11);
    PRINTER_REPLY id;
    if (SendCommand(comm, qvcmd::kPrinterId)) id = ReadReply(comm);
    ReportStep(comm, 12);
    // A printer that stops answering here is lost, not of an unknown ID.
    if (id.IsNone()) return 0;
    if (id.IsValueBlock(qvcmd::kMemoryHeader)) {
        comm.bMemoryPrinterID = id.Data[1];
        if (comm.bMemoryPrinterID == 1) {
            int32_t id36 = ReadMemoryExtendedId(comm);
            comm.nMemoryPrinterID36 = id36 < 0 ? 0 : id36;
        }
    } else {
        comm.bMemoryPrinterID = 255;
    }

    PRINTER_REPLY boot;
    if (SendCommand(comm, qvcmd::kBootVersionId)) boot = ReadReply(comm);
    ReportStep(comm, 13);
    comm.bBootVersionID = boot.IsValueBlock(qvcmd::kMemoryHeader) ? boot.Data[1] : 0;

    comm.szBootVersion.clear();
    if (comm.bBootVersionID >= qvcmd::kBootVersionIdWithText) {
        PRINTER_REPLY text;
        if (SendCommand(comm, qvcmd::kVersionText)) text = ReadReply(comm);
        ReportStep(comm, 14);
        if (text.IsTextBlock(qvcmd::kMemoryHeader)) comm.szBootVersion = text.Text(1);
    }

    if (fMemoryMode == 1) {
        int32_t fVer10 = 0, fHsInfo = 0;
        const int32_t hs = ReadHsVersion(comm, &fVer10, &fHsInfo);
        if (hs == kHsSendFailed) return 0;   // the link failed, not the printer's information
        if (hs != 1) return RC_HS_PROTOCOL_VERSION;
        if (fVer10) {
            int32_t bytes = 0;
            const int32_t sized = ReadHsBlockSize(comm, &bytes);
            if (sized == kHsNoReply || sized == kHsSendFailed) return 0;   // lost, not a wrong block size
            if (sized != 1) return RC_HS_BLOCK_SIZE;
            comm.FnBlockSize = bytes;
        }
        comm.FIsVer10 = fVer10;
        comm.nHsBootCheck = 1;
        if (fHsInfo && !ReadHsBootCheck(comm, &comm.nHsBootCheck)) return 0;
    }

    if (fMemoryMode == 0 && needEnter == 1) {
        comm.nFileNo = 0;
        // Left again here, whatever the mode-out gives.
        *pModeInSent = false;
        if (ModeOut(comm) != 1) return 0;
        comm.Close();
        ReportStep(comm, 20);
        return 1;
    }
    ReportStep(comm, 20);
    return 1;
}

}  // namespace

// Needs a printer in normal mode: a reply in the memory-mode form gives 0, and no attempt is made
// to change the mode. Its steps run to 100, where ReadPrinterInfo ends at 20.
int32_t ReadPrinterInfoQuick(TQVComm& comm) {
    if (!SendPreamble(comm)) return 0;
    comm.bNormalPrinterID = 0;
    comm.nNormalPrinterID36 = 0;
    if (!SendCommand(comm, qvcmd::kPrinterId)) return 0;
    PRINTER_REPLY r = ReadIdReply(comm);
    if (!r.IsSingleByte()) return 0;
    comm.bNormalPrinterID = r.Data[0];
    if (comm.bNormalPrinterID == 1) comm.nNormalPrinterID36 = ReadNormalExtendedId(comm);
    RefillPortInfo(comm);
    comm.szMainVersion = QueryText(comm, qvcmd::kVersionText, 25);
    comm.szPrinterName = QueryText(comm, qvcmd::kPrinterName, 50);
    comm.szSerialNumber = QueryText(comm, qvcmd::kSerialNumber, 75);
    comm.szLanguage = QueryText(comm, qvcmd::kLanguage, 100);
    return 1;
}

int32_t CheckMemoryPrinterID(TQVComm& comm, uint8_t bExpectedID, int32_t nExpectedID36) {
    if (!SendCommand(comm, qvcmd::kPrinterId)) return kMemoryIdSendFailed;
    PRINTER_REPLY r = ReadReply(comm);
    if (r.IsNone()) return kMemoryIdNoReply;
    // The printer this run identified answers with its own IDs again after
    // every restart; another ID comes from another device at the port.
    const bool memoryKnown = comm.bMemoryPrinterID != 0 && comm.bMemoryPrinterID != 255;
    if (r.IsValueBlock(qvcmd::kMemoryHeader)) {
        uint8_t id = r.Data[1];
        if (memoryKnown && id != comm.bMemoryPrinterID) return OtherPrinter(comm, "memory-writing", id, comm.bMemoryPrinterID);
        int32_t id36 = 0;
        if (id == 1) {
            id36 = ReadMemoryExtendedId(comm);
            if (id36 < 0) return id36;
        }
        return (id == bExpectedID && id36 == nExpectedID36) ? 1 : -1;
    }
    if (r.IsSingleByte()) {
        if (comm.bNormalPrinterID != 0 && r.Data[0] != comm.bNormalPrinterID)
            return OtherPrinter(comm, "normal", r.Data[0], comm.bNormalPrinterID);
        return 0;
    }
    // No ID at all from a printer known to have one: what is on the line
    // is not its answer.
    if (memoryKnown) {
        comm.Log(20, "  No printer ID in the reply, the printer identified had %02X h: not that printer\n",
                 comm.bMemoryPrinterID);
        return kMemoryIdOtherPrinter;
    }
    return -1;
}

// v is the printer's value and r the one from the entry. Operator 4 wants all bits of r set: 0Dh
// passes against 05h, 09h does not. Operators 6 and 7 compare as signed bytes: FFh against 01h
// passes operator 2 as 255 but fails operator 6 as -1. An unknown operator fails, so such an entry
// rejects the printer.
bool Info03Holds(uint8_t op, uint8_t v, uint8_t r) {
    switch (op) {
        case 0: return v == r;
        case 1: return v != r;
        case 2: return v >= r;
        case 3: return v <= r;
        case 4: return (v & r) == r;
        case 5: return (v & r) == 0;
        case 6: return static_cast<int8_t>(v) >= static_cast<int8_t>(r);
        case 7: return static_cast<int8_t>(v) <= static_cast<int8_t>(r);
        default: return false;
    }
}

// The tests run upwards and each relies on the ones before it, so their order matters: 15 falls to
// the version code, 20 to the main ROM, 25 to memory, and 50 or more to the general code.
int32_t Info03FailureCode(uint8_t item) {
    if (item == 0) return RC_INFO03_PRINTER_ID;
    if (item <= 9) return RC_INFO03_PRINTER_INFO;
    if (item == 10) return RC_INFO03_BOOT_ID;
    if (item <= 19) return RC_INFO03_VERSION;
    if (item == 20) return RC_INFO03_MAIN_ROM;
    if (item == 21) return RC_INFO03_SUB_ROM;
    if (item <= 29) return RC_INFO03_MEMORY;
    if (item <= 39) return RC_INFO03_DIP;
    if (item <= 49) return RC_INFO03_HIGH_SPEED;
    return RC_INFO03;
}

// Here 0 is success, and an empty list passes. pEntries must hold three bytes per entry: item,
// operator, value. The entry 0A 02 05 asks for item 10 to be at least 5; an answer of 04 ends the
// check with RC_INFO03_BOOT_ID. The first failing entry decides the result and the rest are not
// asked.
int32_t CheckInfo03(TQVComm& comm, const uint8_t* pEntries, int32_t nCount) {
    if (nCount <= 0 || !pEntries) return 0;
    for (int32_t i = 0; i < nCount; ++i) {
        const uint8_t* e = pEntries + 3 * i;
        const uint8_t cmd[kInfoItemCommandLength] = {qvcmd::kInfoItemPrefix[0], qvcmd::kInfoItemPrefix[1],
                                                     qvcmd::kInfoItemPrefix[2], qvcmd::kInfoItemPrefix[3], e[0]};
        int32_t written = 0;
        if (comm.Send(cmd, kInfoItemCommandLength, &written) != 1 || written < kInfoItemCommandLength) {
            comm.Log(20, "  Error rSize %d\n", written);
            return RC_INFO03;
        }
        PRINTER_REPLY r = ReadReply(comm);
        if (!r.IsValueBlock(qvcmd::kMemoryHeader)) return RC_INFO03;
        comm.Log(20, "  Info03RecData     %02X %02X %02X\n", e[0], e[1], e[2]);
        comm.Log(20, "  Read Data         %02X\n", r.Data[1]);
        if (!Info03Holds(e[1], r.Data[1], e[2])) return Info03FailureCode(e[0]);
    }
    return 0;
}

namespace {

struct VersionParts {
    std::string major, minor, suffix;
    int32_t number = 0;
};

// Each dot or space starts a new token: "1.05 E" gives "1", "05" and "E", with number 105. Tokens
// after the third are ignored, and two separators in a row leave an empty one between them. A null
// text gives empty parts and 0. The number orders correctly as long as the minor part stays below
// 100.
VersionParts SplitVersion(const char* text) {
    std::vector<std::string> tokens(1);
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '.' || *p == ' ') tokens.emplace_back();
        else tokens.back() += *p;
    }
    VersionParts v;
    v.major = tokens[0];
    if (tokens.size() > 1) v.minor = tokens[1];
    if (tokens.size() > 2) v.suffix = tokens[2];
    v.number = std::atoi(v.major.c_str()) * 100 + std::atoi(v.minor.c_str());
    return v;
}

void LogVersion(TDebug* debug, const char* word, const VersionParts& v) {
    if (!debug) return;
    debug->Print(20, "  %sM        %s\n", word, v.major.c_str());
    debug->Print(20, "  %sm        %s\n", word, v.minor.c_str());
    debug->Print(20, "  %sN        %d\n", word, v.number);
    debug->Print(20, "  %sC        %s\n", word, v.suffix.c_str());
}

}  // namespace

// The verdict describes the file as seen from the printer: printer "1.05 E" and file "1.10 E"
// compare as 105 and 110, so the file is newer.
int32_t VersionStringCmp(const char* szPrinter, const char* szFile, TDebug* debug) {
    const std::string printer = szPrinter ? szPrinter : "", file = szFile ? szFile : "";
    if (debug) {
        debug->Print(20, "\n[VersionString Cmp]\n");
        debug->Print(20, "  Printer           %s\n", printer.c_str());
        debug->Print(20, "  File              %s\n", file.c_str());
    }
    auto verdict = [&](const char* line, int32_t code) {
        if (debug) debug->Print(20, "%s", line);
        return code;
    };
    // Equal texts are the same version without being split, two empty ones included.
    if (printer == file) return verdict("  FIRMWARE_SAME\n", RC_VERSION_SAME);
    VersionParts p = SplitVersion(printer.c_str()), f = SplitVersion(file.c_str());
    LogVersion(debug, "Printer  ", p);
    LogVersion(debug, "File     ", f);
    // Tested before the numbers, because versions with different suffixes have no order between
    // them, whatever their numbers say.
    if (p.suffix != f.suffix) return verdict("  FIRMWARE_UNKNOWN\n", RC_VERSION_UNCOMPARABLE);
    if (p.number < f.number) return verdict("  FIRMWARE_NEWER\n", RC_VERSION_NEWER);
    // Reached by texts that differ only in spelling, such as "1.5" and "1.05", which both end in
    // 105 or in 1 * 100 + 5.
    if (p.number == f.number) return verdict("  FIRMWARE_SAME\n", RC_VERSION_SAME);
    return verdict("  FIRMWARE_OLDER\n", RC_VERSION_OLDER);
}

// Only reads the fields that an earlier identification filled, and sends nothing. An empty text or
// a zero is listed as "-", so a real value of 0 looks like a missing one. Interface details go to
// level 20, the rest to level 10.
void ListPrinterInfo(TQVComm& comm, int32_t fBefore) {
    TDebug* d = comm.pDebug;
    if (!d) return;
    auto text = [&](const char* label, const std::string& v) {
        d->Print(10, "  %s%s\n", label, v.empty() ? "-" : v.c_str());
    };
    auto hex = [&](const char* label, int32_t v) {
        if (v) d->Print(10, "  %s%02X h\n", label, v);
        else d->Print(10, "  %s-\n", label);
    };
    auto dec = [&](const char* label, int32_t v) {
        if (v) d->Print(10, "  %s%d\n", label, v);
        else d->Print(10, "  %s-\n", label);
    };
    d->Print(10, fBefore ? "\n[Before Printer Information]\n" : "\n[After Printer Information]\n");
    text("PrinterName       ", comm.szPrinterName);
    hex("NormalPrinterID   ", comm.bNormalPrinterID);
    dec("NormalPrinterID36 ", comm.nNormalPrinterID36);
    hex("MemoryPrinterID   ", comm.bMemoryPrinterID);
    dec("MemoryPrinterID36 ", comm.nMemoryPrinterID36);
    hex("PrinterTypeID     ", comm.bPrinterTypeID);
    text("SerialNumber      ", comm.szSerialNumber);
    text("Language          ", comm.szLanguage);
    d->Print(10, fBefore ? "\n[Before Printer Version]\n" : "\n[After Printer Version]\n");
    text("MainVersion       ", comm.szMainVersion);
    dec("MainVersionID     ", comm.bMainVersionID);
    text("BootVersion       ", comm.szBootVersion);
    dec("BootVersionID     ", comm.bBootVersionID);
    // Chooses the structure by the same tests as RefillPortInfo, so that the one listed is the one
    // that was filled.
    if (IsUsbLike(comm)) {
        const USB_IF_INFO& u = comm.USBInfo;
        d->Print(20, "\n[USB I/F Information]\n");
        d->Print(20, "  USBProductVersion %s\n", u.szUSBProductVersion.c_str());
        d->Print(20, "  USBDriverVersion  %s\n", u.szUSBDriverVersion.c_str());
        d->Print(20, "  USBProductName    %s\n", u.szUSBProductName.c_str());
        d->Print(20, "  USBSerialNumber   %s\n", u.szUSBSerialNumber.c_str());
        d->Print(20, "  USBWLString       %s\n", u.szUSBWLString.c_str());
        d->Print(20, "  IsExFlow          %d\n", u.IsExFlow);
        d->Print(20, "  ISOnBord          %d\n", u.ISOnBord);
    } else if (comm.Setting.IF == IF_NET) {
        const NET_IF_INFO& n = comm.NetInfo;
        d->Print(20, "\n[Ethernet I/F Information]\n");
        d->Print(20, "  ProductName       %s\n", n.szProductName.c_str());
        d->Print(20, "  MacAddress        %s\n", n.szMacAddress.c_str());
        d->Print(20, "  HardVersion       %s\n", n.szHardVersion.c_str());
        d->Print(20, "  SoftVersion       %s\n", n.szSoftVersion.c_str());
        d->Print(20, "  nHardVersion      %04X\n", n.nHardVersion);
        d->Print(20, "  nSoftVersion      %04X\n", n.nSoftVersion);
        d->Print(20, "  ExFlow            %d\n", n.ExFlow);
        d->Print(20, "  NWICRevD          %d\n", n.NWICRevD);
        d->Print(20, "  I/F Name          %s\n", n.szIFName.c_str());
    }
}

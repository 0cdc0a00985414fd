#include "flashwriter/option_parser.h"

#include <cctype>
#include <climits>
#include <cstdio>


namespace {

// Shared by the check and the apply step. Serial and parallel numbers count from 1 and are stored
// less one, while USB numbers count from 0 and are stored as typed.
constexpr int32_t kMaxPortNumber = 63;
constexpr int32_t kDefaultBaudIndex = 4;
constexpr int32_t kMinBaudArgLength = 4;   // "-b" and two digits
constexpr int32_t kUploadArgLength = 24;   // "-upload" 8 hex ":" 8 hex
// "-upload" takes indexes 0 to 6 and the first eight digits 7 to 14, which puts the colon at 15
// and the second number at 16 to 23.
constexpr size_t kUploadColumn = 15;
constexpr size_t kIpPartChars = 3;
constexpr int32_t kIpParts = 4;
constexpr uint8_t kDefaultIp[4] = {192, 168, 192, 168};

// Trace codes of the debug log (display mode 1 = full dump, 2 = compact).
constexpr int32_t kTraceFull = 1;
constexpr int32_t kTraceCompact = 3;

// Two characters and a terminator. Two digits are enough to tell the rates apart, so "-b19" and
// "-b19200" both give index 4; no two rows share a prefix, so their order is free.
struct BaudPrefix {
    char digits[3];
    int32_t index;
};
constexpr BaudPrefix kBaudPrefixes[] = {{"12", 0}, {"24", 1}, {"48", 2}, {"96", 3},
                                        {"19", 4}, {"38", 5}, {"57", 6}, {"11", 7}};

// The cast matters because std::tolower is undefined for negative values, which a plain char above
// 127 can be.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Eight hex digits as a big-endian 32-bit value; false on any other character.
bool ParseHex32(const std::string& s, size_t pos, uint32_t* out) {
    // Indexes s without a bounds check, so the caller must ensure that eight characters follow
    // pos. The output is written only on success.
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        int h = HexValue(s[pos + i]);
        if (h < 0) return false;
        // Each digit moves the earlier ones up four bits, and eight digits fill the 32 bits
        // exactly. "00010000" gives 0x10000.
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    *out = v;
    return true;
}

// From the typed number to a zero-based index: 3 becomes 2. Anything out of range selects index 0,
// the first port.
int32_t PortIndex(int32_t n) { return (n >= 1 && n <= kMaxPortNumber) ? n - 1 : 0; }

// True for an empty string. IsNumberIn therefore tests for empty itself, while the middleware
// check relies on it to accept a bare "-ph".
bool AllDigits(const std::string& s) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A decimal number from lo to hi, nothing else.
bool IsNumberIn(const std::string& s, int32_t lo, int32_t hi) {
    if (s.empty() || !AllDigits(s)) return false;
    // A number too long for 32 bits comes back as INT32_MAX, so it fails the upper bound instead
    // of wrapping into range.
    int32_t n = TOptionParser::LeadingNumber(s, 0);
    return n >= lo && n <= hi;
}

// Four decimal numbers 0 to 255 between three dots.
bool IsDottedQuad(const std::string& s) {
    int32_t parts = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The length limit refuses "0001" although its value is in range, which matches
        // ParseEthernet, where a part never grows beyond three characters.
        if (part.size() > kIpPartChars || !IsNumberIn(part, 0, 255)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == kIpParts;
}

// Only s is lowered, so word must be given in lower case.
bool StartsWithNoCase(const std::string& s, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= s.size() || Lower(s[i]) != word[i]) return false;
    return true;
}

constexpr char kUploadWord[] = "-upload";

// -upload, eight hex digits, ":", eight hex digits.
bool IsUploadForm(const std::string& arg) {
    uint32_t v = 0;
    // The length test has to come first: the fixed indexes and both ParseHex32 calls rely on it. v
    // is only scratch, as the check needs no values.
    return arg.size() == static_cast<size_t>(kUploadArgLength) && StartsWithNoCase(arg, kUploadWord) &&
           arg[kUploadColumn] == ':' && ParseHex32(arg, 7, &v) && ParseHex32(arg, kUploadColumn + 1, &v);
}

}  // namespace

int32_t TOptionParser::LeadingNumber(const std::string& s, size_t pos) {
    int64_t v = 0;
    for (size_t i = pos; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // v is at most INT32_MAX before this step, so the 64-bit product cannot overflow before
        // the test below saturates it. Digits stop at the first other character: "63abc" gives 63.
        v = v * 10 + (s[i] - '0');
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

int32_t TOptionParser::BaudIndexOf(const std::string& arg) {
    // The length includes "-b", so the digits sit at indexes 2 and 3 and a shorter argument has no
    // complete pair to compare.
    if (arg.size() < static_cast<size_t>(kMinBaudArgLength)) return kDefaultBaudIndex;
    for (const BaudPrefix& p : kBaudPrefixes)
        if (arg[2] == p.digits[0] && arg[3] == p.digits[1]) return p.index;
    return kDefaultBaudIndex;
}

ARG_REFUSAL TOptionParser::CheckArgument(const std::string& arg) {
    // An empty string and a lone "-" count as file names too. ParseArgument uses the same test,
    // and the two must stay in step.
    if (arg.size() < 2 || arg[0] != '-') return ARG_REFUSAL::None;   // a file name
    const std::string rest = arg.substr(2);
    switch (Lower(arg[1])) {
        // These letters pass whatever follows them; their helpers ignore or default what they
        // don't recognise.
        case 'a': case 'b': case 'd': case 'f': case 'g': case 'h':
        case 'n': case 'q': case 'r': case 't':
            return ARG_REFUSAL::None;
        case 'c': return IsNumberIn(rest, 1, kMaxPortNumber) ? ARG_REFUSAL::None : ARG_REFUSAL::SerialPort;
        case 'l': return IsNumberIn(rest, 1, kMaxPortNumber) ? ARG_REFUSAL::None : ARG_REFUSAL::ParallelPort;
        case 'e': return rest.empty() || IsDottedQuad(rest) ? ARG_REFUSAL::None : ARG_REFUSAL::IpAddress;
        case 'p': {
            const char c = rest.empty() ? 0 : Lower(rest[0]);
            if (c == 'h' || c == 'c' || c == 'y' || c == 'z')
                return AllDigits(rest.substr(1)) ? ARG_REFUSAL::None : ARG_REFUSAL::MiddlewarePort;
            return ARG_REFUSAL::None;   // parity: any other letter is none
        }
        case 'u': {
            // Must precede the USB port test, which would otherwise read "-upload..." as "-up"
            // followed by a bad port number.
            if (StartsWithNoCase(arg, kUploadWord)) return IsUploadForm(arg) ? ARG_REFUSAL::None : ARG_REFUSAL::UploadForm;
            // Drops the p of "-up" so that both USB forms share one range check. Nothing left
            // means a bare "-u" or "-up", which is accepted.
            const std::string n = !rest.empty() && Lower(rest[0]) == 'p' ? rest.substr(1) : rest;
            return n.empty() || IsNumberIn(n, 0, kMaxPortNumber) ? ARG_REFUSAL::None : ARG_REFUSAL::UsbPort;
        }
        default: return ARG_REFUSAL::UnknownOption;
    }
}

const char* TOptionParser::RefusalLine(ARG_REFUSAL refusal) {
    switch (refusal) {
        case ARG_REFUSAL::UnknownOption: return "  Unknown option    %s\n";
        case ARG_REFUSAL::SerialPort: return "  Bad serial port   %s (COM1 to COM63: -c1 to -c63)\n";
        case ARG_REFUSAL::ParallelPort: return "  Bad parallel port %s (LPT1 to LPT63: -l1 to -l63)\n";
        case ARG_REFUSAL::UsbPort: return "  Bad USB port      %s (-u0 to -u63, -up0 to -up63)\n";
        case ARG_REFUSAL::MiddlewarePort: return "  Bad port number   %s (a decimal number after -ph, -pc, -py or -pz)\n";
        case ARG_REFUSAL::IpAddress: return "  Bad IP address    %s (four decimal numbers 0 to 255, as -e127.0.0.1)\n";
        case ARG_REFUSAL::UploadForm:
            return "  Bad upload option %s (-upload<address>:<length>, eight hex digits each)\n";
        case ARG_REFUSAL::None: break;
    }
    return "%s\n";
}

bool TOptionParser::IsHelpArgument(const std::string& arg) {
    // Whole-argument comparison, so "-h0" remains the speed option. CheckArgument refuses
    // "--help", "-?" and "--version" as unknown, so a caller must test for them before Parse.
    return arg == "-h" || arg == "-H" || arg == "--help" || arg == "-?";
}

bool TOptionParser::IsVersionArgument(const std::string& arg) { return arg == "--version"; }

void TOptionParser::Parse(int argc, const char* const* argv) {
    if (!argv) return;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        ARG_REFUSAL r = CheckArgument(argv[i]);
        if (r != ARG_REFUSAL::None) {
            nRefusal = r;
            szRefused = argv[i];
            return;
        }
    }
    // Reached only when every argument passed. Applying in a separate loop keeps an early argument
    // from taking effect when a later one is refused.
    for (int i = 1; i < argc; ++i)
        if (argv[i]) ParseArgument(argv[i]);
}

void TOptionParser::ParseArgument(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') {
        Request.Files.push_back(arg);
        return;
    }
    BURNIX_OPTIONS& o = Request.Options;
    WRITER_PORT& port = Request.Port;
    const char third = arg.size() > 2 ? arg[2] : 0;
    switch (Lower(arg[1])) {
        case 'a': o.fFindPort = 1; break;
        case 'b': ParseBaud(arg); break;
        case 'c':
            port.nComPort = PortIndex(LeadingNumber(arg, 2));
            SetInterface(IF_COM);
            break;
        case 'd': ParseDebug(arg); break;
        case 'e': ParseEthernet(arg); break;
        case 'f': ParseFile(arg); break;
        case 'g':
            if (arg.size() == 3 && third == '1') o.fGetInfo = 1;
            else if (arg.size() == 3 && third == '2') {}   // accepted, nothing to do
            else o.fGetBak = 1;
            break;
        case 'h': Request.fLowSpeed = third == '0' ? 1 : 0; break;
        case 'l':
            port.nLptPort = PortIndex(LeadingNumber(arg, 2));
            SetInterface(IF_LPT);
            break;
        case 'n': Request.fNegotiation = third == '0' ? 0 : 1; break;
        case 'p': ParseParity(arg); break;
        case 'q': ParseLevel(arg); break;
        case 'r': o.fFindRemotePort = 1; break;
        case 't': ParseTest(arg); break;
        case 'u': ParseUsb(arg); break;
        default: break;   // not an option of this tool: CheckArgument refuses it
    }
}

void TOptionParser::SetInterface(int32_t kind) {
    Request.Port.nInterface = kind;
    Request.Port.fEitherUsbDriver = 0;
}

void TOptionParser::ParseBaud(const std::string& arg) { Request.Port.nBaudIndex = BaudIndexOf(arg); }

void TOptionParser::ParseDebug(const std::string& arg) {
    BURNIX_OPTIONS& o = Request.Options;
    WRITER_LOG& log = Request.Log;
    if (arg.size() == 3) {
        switch (arg[2]) {
            case '0': o.fAllWrite = 1; break;
            case '1': o.fNormalFile = 1; break;
            case '2': Request.fNoInfo03Check = 1; break;
            case '3': Request.fNoPrinterIDCheck = 1; break;
            case '4': o.fAllTypes = 1; break;
            default: break;
        }
        return;
    }
    if (arg.size() < 4) return;
    if (!std::isdigit(static_cast<unsigned char>(arg[2])) || !std::isdigit(static_cast<unsigned char>(arg[3]))) return;
    const int sw = (arg[2] - '0') * 10 + (arg[3] - '0');
    switch (sw) {
        case 10: log.fNoHistory = 1; break;
        case 11: log.fNoLogFile = 1; break;
        case 12: log.nTraceMode = kTraceFull; break;
        case 13: log.nTraceMode = kTraceFull; log.fNoShowPrintf = 1; break;
        case 14: log.nTraceMode = kTraceFull; log.fNoShowComm = 1; break;
        case 15: log.nTraceMode = kTraceFull; log.fNoSavePrintf = 1; break;
        case 16: log.nTraceMode = kTraceFull; log.fNoSaveComm = 1; break;
        case 17:
            log.nTraceMode = kTraceCompact;
            log.fStepProgress = 0;
            break;
        case 20: o.fDmaTest = 1; break;
        case 30:
            o.fNullTest = 1;
            o.nNullTestSleep = arg.size() >= 5 ? LeadingNumber(arg, 4) : 0;
            break;
        case 40: o.fPrintTest = 1; break;
        case 50: o.fParseOnly = 1; break;
        default: break;
    }
}

void TOptionParser::ParseEthernet(const std::string& arg) {
    WRITER_PORT& port = Request.Port;
    if (arg.size() == 2) {
        for (int i = 0; i < kIpParts; ++i) port.IP[i] = kDefaultIp[i];
        SetInterface(IF_NET);
        return;
    }
    std::string part;
    int32_t n = 0;
    auto store = [&] {
        if (n < kIpParts) port.IP[n] = static_cast<uint8_t>(LeadingNumber(part, 0) & 0xFF);
        ++n;
        part.clear();
    };
    for (size_t i = 2; i < arg.size() && n < kIpParts; ++i) {
        if (arg[i] == '.') {
            store();
            continue;
        }
        if (part.size() == kIpPartChars) store();   // a fourth character in a row starts the next part
        if (n < kIpParts) part += arg[i];
    }
    if (n < kIpParts && !part.empty()) store();
    // A middleware port keeps its kind: the address is its host's.
    if (port.nInterface < IF_PH || port.nInterface > IF_LRS2) SetInterface(IF_NET);
}

void TOptionParser::ParseFile(const std::string& arg) {
    std::string path = arg.substr(2);
    if (path.empty()) return;
    if (path[0] == '"') {
        if (path.size() >= 2 && path.back() == '"') Request.Files.push_back(path.substr(1, path.size() - 2));
        return;
    }
    Request.Files.push_back(path);
}

void TOptionParser::ParseParity(const std::string& arg) {
    WRITER_PORT& port = Request.Port;
    const char c = arg.size() > 2 ? Lower(arg[2]) : 0;
    int32_t middleware = -1;
    switch (c) {
        case 'n': port.nParity = 0; return;
        case 'o': port.nParity = 1; return;
        case 'e': port.nParity = 2; return;
        case 'h': middleware = IF_PH; break;
        case 'c': middleware = IF_LRS; break;
        case 'y': middleware = IF_PH2; break;
        case 'z': middleware = IF_LRS2; break;
        default: port.nParity = 0; return;
    }
    SetInterface(middleware);
    port.nComPort = LeadingNumber(arg, 3);   // the middleware's own port number, unchecked
}

void TOptionParser::ParseLevel(const std::string& arg) {
    int32_t level = 10;
    if (arg.size() > 2) {
        switch (arg[2]) {
            case '0': level = arg.size() == 3 ? 0 : LeadingNumber(arg, 2); break;
            case '1': level = 10; break;
            case '2': level = 20; break;
            case '3': level = 30; break;
            default: level = 10; break;
        }
    }
    Request.Log.nLevel = level;
}

void TOptionParser::ParseTest(const std::string& arg) {
    BURNIX_OPTIONS& o = Request.Options;
    const char c = arg.size() > 2 ? arg[2] : 0;
    if (c == '1') {
        o.fSelfTestPrint = 1;
        o.fCommTest = 0;
    } else if (c == '2') {
        o.fNetworkInfoPrint = 1;
        o.szNetworkInfoFile = arg.substr(3);
        o.fCommTest = 0;
    } else {
        o.fCommTest = 1;
    }
}

void TOptionParser::ParseUpload(const std::string& arg) {
    if (!IsUploadForm(arg)) return;
    uint32_t address = 0, length = 0;
    if (!ParseHex32(arg, 7, &address) || !ParseHex32(arg, kUploadColumn + 1, &length)) return;
    Request.Options.fUpload = 1;
    Request.Options.ulUploadAddress = address;
    Request.Options.ulUploadLength = length;
}

void TOptionParser::ParseUsb(const std::string& arg) {
    ParseUpload(arg);
    WRITER_PORT& port = Request.Port;
    if (arg.size() == 2) {
        // Whichever USB driver the printer sits on: the maker's first.
        port.nUsbPort = 0;
        SetInterface(IF_USB);
        port.fEitherUsbDriver = 1;
        return;
    }
    if (Lower(arg[2]) == 'p') {
        int32_t n = LeadingNumber(arg, 3);
        port.nUsbPort = n <= kMaxPortNumber ? n : 0;
        SetInterface(IF_USBPRN);
    } else {
        int32_t n = LeadingNumber(arg, 2);
        port.nUsbPort = n <= kMaxPortNumber ? n : 0;
        SetInterface(IF_USB);
    }
}

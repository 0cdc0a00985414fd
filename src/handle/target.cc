/*
 * Turns a printer's target text into a filled TTarget, and that into the settings record for
 * opening it. Parse gives the text to a Parser, whose Run checks length and characters and then
 * picks a branch by the word before the first colon, or by a leading COM or LPT when there is no
 * colon. The branch sets nKind, then checks and stores its own fields; the first fault ends the
 * parse through Fail. The branches fill a local TTarget that reaches the caller only on success.
 */
#include "handle/target.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// Longest target text accepted (the header's QVLNK_TARGET_MAX less its 00).
constexpr size_t kMaxTargetLength = 255;
constexpr uint32_t kDefaultTcpPort = 9100;
// Highest classic port numbers (COM256, LPT9 and its two higher ranges,
// QVUSB063 / USB063, RDXPRT999).
constexpr int32_t kMaxComNumber = 256;
constexpr int32_t kMaxLptNumber = 63;
constexpr int32_t kMaxUsbIndex = 63;
constexpr int32_t kMaxMiddlewarePort = 999;
constexpr size_t kMaxMiddlewareName = 31;

// Baud rates by index, as the serial settings take them.
constexpr std::array<int32_t, 8> kBaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Parity names by index (the serial transport also has mark and space,
// which no printer of the maker uses).
constexpr std::array<const char*, 3> kParityNames = {"none", "odd", "even"};
// Flow-control names by the serial transport's scheme number.
struct FlowName {
    const char* name;
    int32_t scheme;
};
// The scheme number is stored, not the position, so these entries may change order. In the baud
// and parity tables above the position itself is the stored value, so their order must stay.
constexpr std::array<FlowName, 4> kFlowNames = {{{"dtr", 0}, {"none", 1}, {"rts", 2}, {"xon", 3}}};

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold for bytes from 0x80.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Only s is lowered, so prefix must be given in lower case or it never matches.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= n && Lower(s.substr(0, n)) == prefix;
}

// A decimal number of 1..maxDigits digits, nothing else, within [lo, hi].
bool ParseNumber(const std::string& s, size_t maxDigits, long lo, long hi, long* out) {
    // The digit limit is checked before any arithmetic. Callers allow at most 5 digits, so v stays
    // within 99999 and cannot overflow. Leading zeros count as digits and are accepted: "007"
    // gives 7 when three digits are allowed.
    if (s.empty() || s.size() > maxDigits) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // On every failure *out keeps its earlier value.
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Parses one text into *m_out, which must start as a default TTarget: a branch writes only the
// fields its form mentions and leaves the rest at their defaults.
class Parser {
public:
    Parser(std::string text, TTarget* out, std::string* error) : m_text(std::move(text)), m_out(out), m_error(error) {}

    bool Run() {
        if (m_text.empty()) return Fail("an empty target");
        if (m_text.size() > kMaxTargetLength) return Fail("longer than 255 characters");
        // Read as unsigned char so that bytes from 0x80 up, as in a UTF-8 device path, pass; as
        // negative chars they would fall below 0x21 and be refused.
        for (unsigned char c : m_text)
            if (c < 0x21 || c == 0x7F) return Fail("a blank or control character");
        m_out->szText = m_text;
        // Tested before the general split at the colon, which would leave the two slashes in the
        // rest and has no tcp entry.
        if (StartsWithNoCase(m_text, "tcp://")) return Net(m_text.substr(6));
        // Only the first colon separates the scheme, so a device path may contain further colons.
        size_t colon = m_text.find(':');
        if (colon != std::string::npos) {
            std::string scheme = Lower(m_text.substr(0, colon));
            std::string rest = m_text.substr(colon + 1);
            if (scheme == "serial") return Serial(rest);
            if (scheme == "usb") return Usb(rest);
            if (scheme == "usbprn") return UsbPrn(rest);
            if (scheme == "lpt") return Lpt(rest);
            if (scheme == "ph") return Middleware(rest, IF_PH);
            if (scheme == "lrs") return Middleware(rest, IF_LRS);
            if (scheme == "ph2") return Middleware(rest, IF_PH2);
            if (scheme == "lrs2") return Middleware(rest, IF_LRS2);
            return Fail("unknown scheme \"" + m_text.substr(0, colon) + "\" (tcp, serial, usb, usbprn, lpt, ph, lrs, ph2, lrs2)");
        }
        std::string head = m_text.substr(0, m_text.find('?'));
        if (StartsWithNoCase(head, "com")) return ClassicCom();
        // Passes the whole text, not head, so that ClassicLpt still sees a '?' and refuses the
        // options.
        if (StartsWithNoCase(head, "lpt")) return ClassicLpt(m_text);
        return Fail("unknown target (tcp://ADDRESS, serial:PATH, COMn, usb:N, usbprn:N, lpt:PATH, ph:NAME, lrs:NAME)");
    }

private:
    // Returns false so that a check can report and leave in one statement. The reason quotes the
    // whole target text before the detail.
    bool Fail(const std::string& why) {
        *m_error = "target \"" + m_text + "\": " + why;
        return false;
    }

    // Takes ADDRESS or ADDRESS:PORT. The port is cut off and checked first, then the address is
    // split at its dots.
    bool Net(const std::string& rest) {
        m_out->nKind = IF_NET;
        std::string host = rest;
        size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            std::string port = rest.substr(colon + 1);
            long v = 0;
            if (!ParseNumber(port, 5, 1, 65535, &v)) return Fail("bad TCP port \"" + port + "\" (1..65535)");
            m_out->nTcpPort = static_cast<uint16_t>(v);
        } else {
            m_out->nTcpPort = kDefaultTcpPort;
        }
        if (host.find('/') != std::string::npos || host.find('?') != std::string::npos)
            return Fail("a network target takes an address and a port only");
        // Four decimal octets; no names (the interface has no resolver) and
        // no leading zeros (which some readers take for octal).
        std::string parts[4];
        int n = 0;
        size_t start = 0;
        for (;;) {
            size_t dot = host.find('.', start);
            // Checked before the store, so n never runs past parts: 1.2.3.4.5 fails when its fifth
            // piece is reached, and a trailing dot fails the same way with an empty fifth piece.
            if (n == 4) return Fail("bad address \"" + host + "\" (four numbers, a.b.c.d)");
            parts[n++] = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        // Too few pieces: 1.2.3 leaves the loop with n at 3.
        if (n != 4) return Fail("bad address \"" + host + "\" (four numbers, a.b.c.d)");
        for (int i = 0; i < 4; ++i) {
            long v = 0;
            // An empty piece, as in 1..2.3, has four parts but fails here because ParseNumber
            // refuses an empty string. A single 0 is allowed, 00 and 01 are not.
            if (!ParseNumber(parts[i], 3, 0, 255, &v) || (parts[i].size() > 1 && parts[i][0] == '0'))
                return Fail("bad octet \"" + parts[i] + "\" in \"" + host + "\" (0..255)");
            m_out->IP[i] = static_cast<uint8_t>(v);
        }
        return true;
    }

    // "?baud=..&parity=..&flow=.." after a serial path or classic name.
    bool SerialOptions(const std::string& query) {
        bool seenBaud = false, seenParity = false, seenFlow = false;
        size_t start = 0;
        // The condition holds for start equal to the size too, so an empty query ("com3?") or a
        // trailing '&' yields an empty item, which is refused. The loop otherwise ends at the
        // break after the last item.
        while (start <= query.size()) {
            size_t amp = query.find('&', start);
            std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            size_t eq = item.find('=');
            // Refuses "baud", "=9600" and "baud=" alike: both the name and the value must be
            // present.
            if (item.empty() || eq == std::string::npos || eq == 0 || eq + 1 == item.size())
                return Fail("bad option \"" + item + "\" (name=value)");
            std::string name = Lower(item.substr(0, eq));
            std::string value = item.substr(eq + 1);
            std::string lv = Lower(value);
            if (name == "baud") {
                if (seenBaud) return Fail("option \"baud\" given twice");
                seenBaud = true;
                // Compared as text, so only the exact spelling matches; "09600" is refused
                // although its number is in the table.
                auto it = std::find_if(kBaudRates.begin(), kBaudRates.end(), [&](int32_t b) { return value == std::to_string(b); });
                if (it == kBaudRates.end())
                    return Fail("baud rate \"" + value + "\" not possible on a serial port (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)");
                // Stores the position, not the rate: 9600 gives 3 and 115200 gives 7. BaudRate
                // turns it back.
                m_out->nBaudIndex = static_cast<int32_t>(it - kBaudRates.begin());
            } else if (name == "parity") {
                if (seenParity) return Fail("option \"parity\" given twice");
                seenParity = true;
                auto it = std::find_if(kParityNames.begin(), kParityNames.end(), [&](const char* t) { return lv == t; });
                if (it == kParityNames.end()) return Fail("bad parity \"" + value + "\" (none, odd, even)");
                m_out->nParity = static_cast<int32_t>(it - kParityNames.begin());
            } else if (name == "flow") {
                if (seenFlow) return Fail("option \"flow\" given twice");
                seenFlow = true;
                auto it = std::find_if(kFlowNames.begin(), kFlowNames.end(), [&](const FlowName& f) { return lv == f.name; });
                if (it == kFlowNames.end()) return Fail("bad flow control \"" + value + "\" (dtr, none, rts, xon)");
                m_out->nFlowControl = it->scheme;
            } else {
                return Fail("unknown option \"" + item.substr(0, eq) + "\" (baud, parity, flow)");
            }
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
        return true;
    }

    // Puts the part before '?' into *head and applies the options after it directly to the target.
    // Without a '?' the defaults stay: 19200, no parity, dtr.
    bool SplitQuery(const std::string& rest, std::string* head) {
        size_t q = rest.find('?');
        *head = rest.substr(0, q);
        if (q == std::string::npos) return true;
        return SerialOptions(rest.substr(q + 1));
    }

    // For the kinds without serial settings: a '?' is an error there and is not silently ignored.
    bool NoQuery(const std::string& rest, const char* what) {
        if (rest.find('?') != std::string::npos) return Fail(std::string(what) + " takes no options");
        return true;
    }

    // Leaves nPortNo at 0, so szPath is what tells this target from COM1.
    bool Serial(const std::string& rest) {
        m_out->nKind = IF_COM;
        std::string path;
        if (!SplitQuery(rest, &path)) return false;
        // A path, never a guessed index: "serial:0" is refused.
        if (path.empty() || path[0] != '/') return Fail("a serial target needs a device path (serial:/dev/ttyUSB0)");
        m_out->szPath = path;
        return true;
    }

    // Run has already seen the three letters, so substr(3) stays in range; a bare "com" gives an
    // empty number and is refused. Numbers are stored from 0: COM3 becomes nPortNo 2.
    bool ClassicCom() {
        m_out->nKind = IF_COM;
        std::string head;
        if (!SplitQuery(m_text, &head)) return false;
        long n = 0;
        if (!ParseNumber(head.substr(3), 3, 1, kMaxComNumber, &n))
            return Fail("bad serial port \"" + head + "\" (COM1..COM256)");
        m_out->nPortNo = static_cast<int32_t>(n - 1);
        return true;
    }

    // Reached with the whole text ("lpt1") or with the rest after the scheme ("lpt:lpt1"); both
    // must start with the three letters skipped here. LPT1 becomes nPortNo 0.
    bool ClassicLpt(const std::string& text) {
        m_out->nKind = IF_LPT;
        if (!NoQuery(text, "a parallel port")) return false;
        long n = 0;
        if (!ParseNumber(text.substr(3), 2, 1, kMaxLptNumber, &n))
            return Fail("bad parallel port \"" + text + "\" (LPT1..LPT63)");
        m_out->nPortNo = static_cast<int32_t>(n - 1);
        return true;
    }

    // Takes a port name or a device path. The name is tried first, and since a path must start
    // with '/', the two cannot be confused.
    bool Lpt(const std::string& rest) {
        m_out->nKind = IF_LPT;
        if (!NoQuery(rest, "a parallel port")) return false;
        if (StartsWithNoCase(rest, "lpt")) return ClassicLpt(rest);
        if (rest.empty() || rest[0] != '/') return Fail("a parallel target needs a device path (lpt:/dev/lp0) or LPTn");
        m_out->szPath = rest;
        return true;
    }

    // Takes a plain index or the QVUSB name. Both count from 0, so nothing is subtracted: usb:5
    // and usb:QVUSB005 both give nPortNo 5.
    bool Usb(const std::string& rest) {
        m_out->nKind = IF_USB;
        if (!NoQuery(rest, "a USB target")) return false;
        long n = 0;
        std::string digits = StartsWithNoCase(rest, "qvusb") ? rest.substr(5) : rest;
        size_t width = StartsWithNoCase(rest, "qvusb") ? 3 : 2;
        // The name form needs exactly three digits, so QVUSB5 is refused; the plain form takes at
        // most two, so usb:005 is refused as well.
        if ((StartsWithNoCase(rest, "qvusb") && digits.size() != 3) || !ParseNumber(digits, width, 0, kMaxUsbIndex, &n))
            return Fail("bad USB device \"" + rest + "\" (usb:0..63 or usb:QVUSB000..QVUSB063)");
        m_out->nPortNo = static_cast<int32_t>(n);
        return true;
    }

    // Takes a bus and address, a plain index or a USB name. A dash decides for the first form, as
    // the other two have none.
    bool UsbPrn(const std::string& rest) {
        m_out->nKind = IF_USBPRN;
        if (!NoQuery(rest, "a USB target")) return false;
        long n = 0;
        size_t dash = rest.find('-');
        if (dash != std::string::npos) {
            long bus = 0, addr = 0;
            if (!ParseNumber(rest.substr(0, dash), 3, 1, 255, &bus) || !ParseNumber(rest.substr(dash + 1), 3, 1, 127, &addr))
                return Fail("bad USB bus-address \"" + rest + "\" (usbprn:BUS-ADDRESS, e.g. usbprn:1-4)");
            // Only this form sets the bus and address: usbprn:1-4 stores 1 and 4 and leaves
            // nPortNo at 0. A bus of 0 or more therefore marks a target whose index must still be
            // looked up before use.
            m_out->nUsbBus = static_cast<int32_t>(bus);
            m_out->nUsbAddress = static_cast<int32_t>(addr);
            return true;
        }
        std::string digits = StartsWithNoCase(rest, "usb") ? rest.substr(3) : rest;
        // USB needs three digits after it, while a plain index may have one to three: usbprn:5,
        // usbprn:005 and usbprn:USB005 all give 5.
        if ((StartsWithNoCase(rest, "usb") && digits.size() != 3) || !ParseNumber(digits, 3, 0, kMaxUsbIndex, &n))
            return Fail("bad USB printer \"" + rest + "\" (usbprn:0..63, usbprn:USB000 or usbprn:BUS-ADDRESS)");
        m_out->nPortNo = static_cast<int32_t>(n);
        return true;
    }

    // A port name of the middleware: RDXPRT000..RDXPRT999 (any case, kept
    // upper case), or any name the middleware lists: letters, digits, '-',
    // '_' and '.', up to the 31 characters its port names hold.
    bool Middleware(const std::string& rest, int32_t kind) {
        m_out->nKind = kind;
        if (!NoQuery(rest, "a middleware port")) return false;
        const std::string bad = "bad middleware port \"" + rest + "\" (RDXPRT000..RDXPRT999, or a port name of the middleware)";
        if (rest.empty() || rest.size() > kMaxMiddlewareName) return Fail(bad);
        for (unsigned char c : rest)
            if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return Fail(bad);
        long n = 0;
        // The size test demands all three digits, since ParseNumber alone would accept fewer.
        // rdxprt012 gives nPortNo 12 and the name RDXPRT012; rdxprt7 goes to the other branch as
        // an ordinary name.
        if (StartsWithNoCase(rest, "rdxprt") && ParseNumber(rest.substr(6), 3, 0, kMaxMiddlewarePort, &n) && rest.size() == 9) {
            m_out->nPortNo = static_cast<int32_t>(n);
            m_out->szPortName = "RDXPRT" + rest.substr(6);
        } else {
            // Kept in the case given, with nPortNo left at 0, so such a port is identified by its
            // name alone.
            m_out->szPortName = rest;
        }
        return true;
    }

    std::string m_text;
    TTarget* m_out;
    std::string* m_error;
};

}  // namespace

// Both pointers may be null: without out the text is only checked, without error the reason is
// dropped. On failure *out is unchanged; on success *error is.
bool TTarget::Parse(const char* text, TTarget* out, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (!text) {
        *error = "no target given";
        return false;
    }
    // A fresh object for each parse, so no field of an earlier target in *out survives into the
    // new one.
    TTarget t;
    if (!Parser(text, &t, error).Run()) return false;
    if (out) *out = t;
    return true;
}

// Needs nBaudIndex within 0..7, which holds for the default and for every value Parse stores.
int32_t TTarget::BaudRate() const { return kBaudRates[static_cast<size_t>(nBaudIndex)]; }

// Carries the numeric settings only. The device path, port name, TCP port and USB bus and address
// have no place in the record as filled here and must be read from the target itself.
COMM_SETTING TTarget::Setting() const {
    COMM_SETTING s{};
    s.IF = nKind;
    s.Synchro = 0;
    s.BaudRate = nBaudIndex;
    s.ByteSize = 8;
    s.Parity = nParity;
    s.StopBit = 0;
    s.FlowControl = nFlowControl;
    // The one port number goes to the member that belongs to the kind; the others stay 0 from the
    // initialisation. A network target sets none of them.
    switch (nKind) {
        case IF_COM: s.ComPort = nPortNo; break;
        case IF_LPT: s.LptPort = nPortNo; break;
        case IF_USB:
        case IF_USBPRN: s.UsbPort = nPortNo; break;
        case IF_PH:
        case IF_LRS:
        case IF_PH2:
        case IF_LRS2:
            // Middleware ports pass their number as ComPort and are the only kinds with Synchro at
            // 1.
            s.ComPort = nPortNo;
            s.Synchro = 1;
            break;
        default: break;
    }
    // Copied for every kind; after a parse it is all zero unless the target is a network one.
    std::memcpy(s.IP, IP, sizeof s.IP);
    return s;
}

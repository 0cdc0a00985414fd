/*
 * Turns a port designation into the values the exports work with. LowerPortName makes a
 * lower-cased copy of the name, and the search functions expect that copy, so words and device
 * paths match whatever their case. DesignationToSetting takes the number, USB index or address its
 * kind calls for and builds a settings record from it. No state is kept between calls.
 */
#include "api/port_designation.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/device_interfaces.h"
#include "platform/net_address.h"

namespace {
// Port numbers beyond this are nonsense; capping keeps the arithmetic defined.
constexpr int32_t kPortNumberCap = 99999999;
}  // namespace

std::string LowerPortName(const PORT_DESIGNATION& pd) {
    if (!pd.szPortName) return std::string();
    std::string s;
    // Stops at the terminator or after 263 characters, whichever comes first. The cast matters
    // because tolower is undefined for negative char values.
    for (size_t i = 0; i < PD_PORT_NAME_MAX && pd.szPortName[i]; ++i)
        s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(pd.szPortName[i]))));
    return s;
}

bool PortNumberAfter(const std::string& lower, const char* word, int32_t* pNumber) {
    size_t at = lower.find(word);
    if (at == std::string::npos) return false;
    // Starting from 0 makes a word without digits succeed with 0: com12: gives 12, a bare com
    // gives 0.
    int32_t n = 0;
    for (size_t i = at + std::char_traits<char>::length(word); i < lower.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lower[i]);
        if (!std::isdigit(c)) break;
        n = n * 10 + (c - '0');
        // From the cap, one more digit gives at most 999999999, which still fits in int32_t.
        if (n > kPortNumberCap) n = kPortNumberCap;
    }
    if (pNumber) *pNumber = n;
    return true;
}

bool TcpHostOf(const std::string& lower, std::string* pHost) {
    size_t at = lower.find(PD_WORD_TCP);
    if (at == std::string::npos) return false;
    std::string host = lower.substr(at + std::char_traits<char>::length(PD_WORD_TCP));
    size_t slash = host.find('/');
    if (slash != std::string::npos) host.resize(slash);
    if (pHost) *pHost = host;
    return true;
}

UsbMatch MatchUsbPort(const std::string& lower, int32_t* pIndex) {
    auto lowered = [](std::vector<std::string> v) {
        for (std::string& s : v)
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return v;
    };
    const std::vector<std::string> driver = lowered(qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::VendorUsb));
    const std::vector<std::string> printer =
        lowered(qvplatform::ListDeviceInterfaces(qvplatform::DeviceClass::UsbPrinterClass));
    // The index ranks before the class: a name containing the paths of both driver 1 and
    // printer-class 0 gives printer-class 0. Lists shorter than 64 are covered by the size tests.
    for (int32_t i = 0; i < PD_USB_INDEX_COUNT; ++i) {
        // An empty path would be contained in every name.
        if (i < static_cast<int32_t>(driver.size()) && !driver[i].empty() && lower.find(driver[i]) != std::string::npos) {
            if (pIndex) *pIndex = i;
            return UsbMatch::VendorDriver;
        }
        if (i < static_cast<int32_t>(printer.size()) && !printer[i].empty() &&
            lower.find(printer[i]) != std::string::npos) {
            if (pIndex) *pIndex = i;
            return UsbMatch::PrinterClass;
        }
    }
    return UsbMatch::None;
}

bool DesignationToSetting(const PORT_DESIGNATION& pd, COMM_SETTING* pSetting) {
    if (!pSetting || pd.nPortType < 0) return false;
    // Edits a copy, so a refusal further down leaves the caller's record as it was, while fields
    // not set here carry over.
    COMM_SETTING s = *pSetting;
    const std::string lower = LowerPortName(pd);
    int32_t n = 0;
    switch (pd.nPortType) {
        case PD_SERIAL:
            if (!PortNumberAfter(lower, PD_WORD_COM, &n)) return false;
            s.IF = IF_COM;
            // ComPort counts from zero for this kind, com3 giving 2; the IF_LRS case below stores
            // the number as it stands.
            s.ComPort = n - 1;
            break;
        case PD_PARALLEL:
            if (!PortNumberAfter(lower, PD_WORD_LPT, &n)) return false;
            s.IF = IF_LPT;
            s.LptPort = n - 1;
            break;
        case PD_USB: {
            int32_t index = 0;
            UsbMatch m = MatchUsbPort(lower, &index);
            s.IF = m == UsbMatch::PrinterClass ? IF_USBPRN : IF_USB;
            if (m != UsbMatch::None) s.UsbPort = index;
            break;
        }
        case PD_ETHERNET: {
            // An unreadable address must not turn into 255.255.255.255.
            uint32_t addr = 0;
            if (!qvplatform::ParseIPv4(lower.c_str(), &addr)) return false;
            s.IF = IF_NET;
            // The highest byte comes first: 0x0A0B0C0D gives 10, 11, 12, 13.
            s.IP[0] = static_cast<uint8_t>(addr >> 24);
            s.IP[1] = static_cast<uint8_t>(addr >> 16);
            s.IP[2] = static_cast<uint8_t>(addr >> 8);
            s.IP[3] = static_cast<uint8_t>(addr);
            break;
        }
        // Takes PD_PORT_HANDLER, PD_RELAY_SERVICE and any higher kind, provided the name has the
        // word; negative kinds were refused at the top.
        default:
            if (!PortNumberAfter(lower, PD_WORD_RDXPRT, &n)) return false;
            s.IF = IF_LRS;
            s.ComPort = n;
            break;
    }
    s.Synchro = 1;
    s.BaudRate = pd.nBaudRate;
    s.ByteSize = pd.nByteSize;
    s.Parity = pd.nParity;
    s.StopBit = pd.nStopBits;
    s.FlowControl = 0;
    s.UsbDevice = 0;
    *pSetting = s;
    return true;
}

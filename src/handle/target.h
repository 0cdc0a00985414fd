// TTarget: a printer named by a target text ("tcp://127.0.0.2",
// "serial:/dev/ttyUSB0?baud=115200", "com3", "usb:0", ...), parsed strictly
// before anything is opened. A text that does not parse names the bad word.
#pragma once
#include <cstdint>
#include <string>

#include "qvlnkapi.h"

class TTarget {
public:
    // Parses text into *out. True on success; false with the reason in
    // *error ("target \"tcp://1.2.3.256\": bad octet \"256\"").
    static bool Parse(const char* text, TTarget* out, std::string* error);

    int32_t nKind = -1;            // IF_* kind
    std::string szText;            // the text as given
    std::string szPath;            // serial/parallel device path; empty: by classic name
    int32_t nPortNo = 0;           // ComPort / LptPort / UsbPort / middleware port number
    std::string szPortName;        // middleware port name ("RDXPRT001", "KITCHEN")
    uint8_t IP[4] = {0, 0, 0, 0};
    uint16_t nTcpPort = 9100;
    int32_t nBaudIndex = 4;        // 19200
    int32_t nParity = 0;           // none
    int32_t nFlowControl = 0;      // DTR/DSR
    int32_t nUsbBus = -1;          // usbprn:BUS-ADDRESS; -1 when chosen by index
    int32_t nUsbAddress = -1;

    // Bits per second of nBaudIndex.
    int32_t BaudRate() const;
    // The settings record this target opens with.
    COMM_SETTING Setting() const;
};

// The target parser as a table: what each good text opens, and the reason
// each bad one gives (naming the bad word), before anything is opened.
#include <gtest/gtest.h>

#include <string>

#include "handle/target.h"
#include "qvlnkapi.h"

namespace {

// One accepted target and the fields it must produce.
struct Good {
    const char* text;
    int32_t kind;
    // The number as stored, not as written: serial and parallel names count from 1 but are stored
    // from 0, so "com3" gives 2 and "lpt2" gives 1. USB and middleware numbers are kept, so
    // "usb:63" gives 63. Network rows are not compared.
    int32_t port;          // ComPort / LptPort / UsbPort / middleware number
    const char* path;
};

TEST(TargetParser, GoodTargets) {
    const Good cases[] = {
        {"tcp://127.0.0.2", IF_NET, 0, ""},
        {"TCP://127.10.20.30:9101", IF_NET, 0, ""},
        {"serial:/dev/ttyUSB0", IF_COM, 0, "/dev/ttyUSB0"},
        {"serial:/dev/pts/7?baud=115200&parity=even&flow=none", IF_COM, 0, "/dev/pts/7"},
        {"com3", IF_COM, 2, ""},
        {"COM1?baud=9600", IF_COM, 0, ""},
        {"usb:QVUSB000", IF_USB, 0, ""},
        {"usb:qvusb012", IF_USB, 12, ""},
        {"usb:0", IF_USB, 0, ""},
        {"usb:63", IF_USB, 63, ""},
        {"usbprn:0", IF_USBPRN, 0, ""},
        {"usbprn:USB002", IF_USBPRN, 2, ""},
        {"usbprn:1-4", IF_USBPRN, 0, ""},
        {"lpt:/dev/lp0", IF_LPT, 0, "/dev/lp0"},
        {"lpt2", IF_LPT, 1, ""},
        {"lpt:LPT1", IF_LPT, 0, ""},
        {"ph:RDXPRT000", IF_PH, 0, ""},
        {"lrs:rdxprt007", IF_LRS, 7, ""},
        {"ph2:RDXPRT001", IF_PH2, 1, ""},
        {"lrs2:RDXPRT999", IF_LRS2, 999, ""},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.text);
        TTarget t;
        std::string error;
        // A failed parse leaves the whole test, so later rows do not run; the trace names the row
        // that stopped it.
        ASSERT_TRUE(TTarget::Parse(c.text, &t, &error)) << error;
        EXPECT_EQ(t.nKind, c.kind);
        EXPECT_EQ(t.szPath, c.path);
        COMM_SETTING s = t.Setting();
        EXPECT_EQ(s.IF, c.kind);
        // The number sits in a different field for each kind: ComPort for serial and for
        // middleware, LptPort for parallel, UsbPort for both USB kinds. The >= test relies on the
        // middleware constants being numbered from IF_PH upwards, with no other kind among them.
        int32_t port = c.kind == IF_COM || c.kind >= IF_PH ? s.ComPort : c.kind == IF_LPT ? s.LptPort : s.UsbPort;
        if (c.kind != IF_NET) {
            EXPECT_EQ(port, c.port);
        }
    }
}

// A middleware port is named as the middleware names it; the classic
// numbered names are kept in upper case.
TEST(TargetParser, MiddlewarePortNames) {
    // Only RDXPRT with three digits is folded to upper case here: "rdxprt007" becomes "RDXPRT007",
    // while "Bar-Printer_2.a" keeps its mixed case. RDXPRT with four digits or none is accepted as
    // an ordinary name.
    const std::pair<const char*, const char*> cases[] = {
        {"ph:RDXPRT000", "RDXPRT000"}, {"lrs:rdxprt007", "RDXPRT007"}, {"ph:KITCHEN", "KITCHEN"},
        {"ph2:Bar-Printer_2.a", "Bar-Printer_2.a"}, {"lrs:RDXPRT0003", "RDXPRT0003"}, {"lrs2:RDXPRT", "RDXPRT"},
    };
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        TTarget t;
        std::string error;
        ASSERT_TRUE(TTarget::Parse(text, &t, &error)) << error;
        EXPECT_EQ(t.szPortName, name);
    }
}

TEST(TargetParser, NetworkAddressAndPortAndSerialLine) {
    // The same target object is parsed into again and again, so each parse must also clear what
    // the one before it set.
    TTarget t;
    std::string error;
    ASSERT_TRUE(TTarget::Parse("tcp://127.10.20.30:9101", &t, &error));
    COMM_SETTING s = t.Setting();
    EXPECT_EQ(s.IP[0], 127);
    EXPECT_EQ(s.IP[1], 10);
    EXPECT_EQ(s.IP[2], 20);
    EXPECT_EQ(s.IP[3], 30);
    EXPECT_EQ(t.nTcpPort, 9101);
    ASSERT_TRUE(TTarget::Parse("tcp://127.0.0.2", &t, &error));
    // The default port has to replace the 9101 left by the previous parse.
    EXPECT_EQ(t.nTcpPort, 9100);

    ASSERT_TRUE(TTarget::Parse("serial:/dev/ttyS0?flow=rts&baud=115200&parity=odd", &t, &error));
    s = t.Setting();
    // The setting holds codes, not the values from the text: 115200 is stored as 7, odd parity as
    // 1 and rts flow control as 2. The options are given here in a different order from the table
    // above, which must not matter.
    EXPECT_EQ(s.BaudRate, 7);
    EXPECT_EQ(s.Parity, 1);
    EXPECT_EQ(s.FlowControl, 2);
    EXPECT_EQ(s.ByteSize, 8);
    ASSERT_TRUE(TTarget::Parse("serial:/dev/ttyS0", &t, &error));
    s = t.Setting();
    EXPECT_EQ(s.BaudRate, 4);   // 19200
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.FlowControl, 0);

    ASSERT_TRUE(TTarget::Parse("usbprn:3-17", &t, &error));
    // Bus and address have their own fields; the UsbPort number stays 0 for this form, as the
    // "usbprn:1-4" row shows.
    EXPECT_EQ(t.nUsbBus, 3);
    EXPECT_EQ(t.nUsbAddress, 17);
}

struct Bad {
    const char* text;
    const char* reason;   // a part of the error text
};

// The expected words show which check speaks first. "printer.local" has too few parts and is
// refused as an address, while "printer.local.x.y" has four parts and is refused for its first
// octet. An octet written "00" is refused too.
TEST(TargetParser, BadTargetsNameTheBadWord) {
    const Bad cases[] = {
        {"", "empty target"},
        {"tcp://127.0.0.256", "bad octet \"256\""},
        {"tcp://127.0.0", "bad address \"127.0.0\""},
        {"tcp://127.0.0.1.5", "bad address"},
        {"tcp://127.00.0.1", "bad octet \"00\""},
        {"tcp://127.0.0.-1", "bad octet \"-1\""},
        {"tcp://printer.local", "bad address \"printer.local\""},
        {"tcp://printer.local.x.y", "bad octet \"printer\""},
        {"tcp://127.0.0.1:0", "bad TCP port \"0\""},
        {"tcp://127.0.0.1:65536", "bad TCP port \"65536\""},
        {"tcp://127.0.0.1:", "bad TCP port \"\""},
        {"tcp://127.0.0.1/x", "address and a port only"},
        {"tcp://127.0.0.1 ", "blank"},
        {"udp://127.0.0.1", "unknown scheme \"udp\""},
        {"serial:0", "device path"},
        {"serial:ttyUSB0", "device path"},
        {"serial:/dev/ttyUSB0?baud=300", "baud rate \"300\" not possible"},
        {"serial:/dev/ttyUSB0?baud=115200&baud=9600", "\"baud\" given twice"},
        {"serial:/dev/ttyUSB0?parity=mark", "bad parity \"mark\""},
        {"serial:/dev/ttyUSB0?flow=cts", "bad flow control \"cts\""},
        {"serial:/dev/ttyUSB0?speed=9600", "unknown option \"speed\""},
        {"serial:/dev/ttyUSB0?baud", "bad option \"baud\""},
        {"serial:/dev/ttyUSB0?", "bad option \"\""},
        {"com0", "bad serial port \"com0\""},
        {"com257", "bad serial port"},
        {"comx", "bad serial port"},
        {"com3?stop=2", "unknown option \"stop\""},
        {"usb:64", "bad USB device \"64\""},
        {"usb:QVUSB00", "bad USB device"},
        {"usb:", "bad USB device"},
        {"usb:0?x=1", "takes no options"},
        {"usbprn:0-4", "bad USB bus-address"},
        {"usbprn:1-", "bad USB bus-address"},
        {"usbprn:x", "bad USB printer"},
        {"lpt:lp0", "device path"},
        {"lpt0", "bad parallel port"},
        {"ph:", "bad middleware port \"\""},
        {"ph:QV/RDXPRT001", "bad middleware port \"QV/RDXPRT001\""},
        {"lrs:KITCHEN?x=1", "takes no options"},
        {"lrs:ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "bad middleware port"},
        {"192.0.2.5", "unknown target"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        TTarget t;
        std::string error;
        // These are EXPECT checks, so one wrong row does not hide the rows after it.
        EXPECT_FALSE(TTarget::Parse(c.text, &t, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Every reason must begin by quoting the target, whichever check refused it.
        EXPECT_EQ(error.rfind("target \"", 0), 0u) << error;
    }
    std::string error;
    // With no place to store a result, the parser must refuse the text before it writes anything
    // through the pointer.
    EXPECT_FALSE(TTarget::Parse(nullptr, nullptr, &error));
    // 256 characters is one more than the limit. The temporary string lives until the end of the
    // full expression, so its pointer is valid throughout the call.
    EXPECT_FALSE(TTarget::Parse(std::string(256, 'c').c_str(), nullptr, &error));
    EXPECT_NE(error.find("longer than 255"), std::string::npos);
}

}  // namespace

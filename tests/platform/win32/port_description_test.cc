// COM port descriptions from the device manager's properties, and the port
// listing where the system records no COM device (as under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/port_description.h"
#include "platform/win32/port_properties.h"
#include "portable_env.h"
#include "qvlnk.h"

namespace {

using namespace qvplatform;

TEST(Win32PortProperties, UsbIdentitiesOfHardwareIds) {
    const struct {
        const char* id;
        bool usb;
        int32_t vendor, product;
    } cases[] = {
        {"USB\\VID_0403&PID_6001&REV_0600", true, 0x0403, 0x6001},
        {"USB\\VID_0403&PID_6001", true, 0x0403, 0x6001},
        {"FTDIBUS\\COMPORT&VID_0403&PID_6015", true, 0x0403, 0x6015},
        {"usb\\vid_067b&pid_2303&rev_0300", true, 0x067B, 0x2303},
        {"USB\\VID_1A86&PID_7523&MI_00", true, 0x1A86, 0x7523},
        {"ACPI\\PNP0501", false, -1, -1},
        {"*PNP0501", false, -1, -1},
        {"USB\\VID_04G3&PID_6001", false, -1, -1},    // not hexadecimal
        {"USB\\VID_040&PID_6001", false, -1, -1},     // three digits
        {"USB\\VID_04031&PID_6001", false, -1, -1},   // five digits
        {"USB\\VID_0403", false, -1, -1},             // no product
        {"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001005d_PID&223b", false, -1, -1},
        {"", false, -1, -1},
    };
    for (const auto& c : cases) {
        int32_t vendor = -1, product = -1;
        EXPECT_EQ(ParseUsbIds(c.id, &vendor, &product), c.usb) << c.id;
        EXPECT_EQ(vendor, c.vendor) << c.id;
        EXPECT_EQ(product, c.product) << c.id;
    }
}

TEST(Win32PortProperties, DescriptionsOfPorts) {
    const struct {
        PortProperties p;
        const char* text;
        int32_t vendor, product;
    } cases[] = {
        {{"USB Serial Port (COM3)", "USB Serial Port", "FTDI", {"FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS\\COMPORT"}},
         "FTDI USB Serial Port", 0x0403, 0x6001},
        // The friendly name stands in for a missing description, without its port name.
        {{"USB-SERIAL CH340 (COM12)", "", "wch.cn", {"USB\\VID_1A86&PID_7523&REV_0263", "USB\\VID_1A86&PID_7523"}},
         "wch.cn USB-SERIAL CH340", 0x1A86, 0x7523},
        // A description that starts with the maker is not doubled.
        {{"Prolific USB-to-Serial Comm Port (COM4)", "Prolific USB-to-Serial Comm Port", "Prolific",
          {"USB\\VID_067B&PID_2303&REV_0300"}},
         "Prolific USB-to-Serial Comm Port", 0x067B, 0x2303},
        // A built-in port: a placeholder maker, no USB identity.
        {{"Communications Port (COM1)", "Communications Port", "(Standard port types)", {"ACPI\\PNP0501", "*PNP0501"}},
         "Communications Port", -1, -1},
        // The first hardware ID with identities wins.
        {{"", "", "Maker", {"ACPI\\PNP0501", "USB\\VID_0001&PID_0002", "USB\\VID_0003&PID_0004"}}, "Maker", 1, 2},
        {{"", "", "", {}}, "", -1, -1},
        {{"Port (COMX", "", "", {}}, "Port (COMX", -1, -1},
    };
    for (const auto& c : cases) {
        PortDescription d = DescribeFromProperties(c.p);
        EXPECT_EQ(d.text, c.text) << c.p.friendlyName;
        EXPECT_EQ(d.usbVendor, c.vendor) << c.p.friendlyName;
        EXPECT_EQ(d.usbProduct, c.product) << c.p.friendlyName;
    }
}

TEST(Win32PortDescription, APortTheSystemDoesNotRecord) {
    PortDescription d;
    ClearPlatformError();
    EXPECT_FALSE(DescribeSerialPort("\\\\.\\COM231", &d));
    EXPECT_EQ(LastPlatformError().object, "\\\\.\\COM231");
    EXPECT_TRUE(PlatformErrorIsMissing(LastPlatformError()));
    EXPECT_EQ(d.text, "");
    EXPECT_EQ(d.usbVendor, -1);
}

int CountSerial(const qvlnk_port* port, void* user) {
    auto* names = static_cast<std::vector<std::string>*>(user);
    if (port->kind == 0) names->push_back(std::string(port->name) + "|" + port->target + "|" + port->description);
    return 0;
}

// COM ports the system offers are listed whether or not the device manager
// describes them.
TEST(Win32PortDescription, TheListingStillListsEveryPort) {
    const std::string map = qvtest::MakeTempFolder("qvlnk-ports") + "\\ports.map";
    {
        HANDLE h = ::CreateFileA(map.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const char line[] = "COM7=\\\\.\\COM231\r\n";
        DWORD written = 0;
        ::WriteFile(h, line, sizeof line - 1, &written, nullptr);
        ::CloseHandle(h);
    }
    qvtest::SetEnv("QVLNK_DEVICE_MAP", map);
    qvtest::SetEnv("QVLNK_DEVICE_MAP_ONLY", "1");
    std::vector<std::string> names;
    int32_t found = -1;
    EXPECT_EQ(qvlnk_list_ports(CountSerial, &names, &found), QVLNK_OK);
    EXPECT_EQ(names, std::vector<std::string>{"COM7|COM7|"});
    EXPECT_GE(found, 1);
    qvtest::UnsetEnv("QVLNK_DEVICE_MAP_ONLY");
    qvtest::UnsetEnv("QVLNK_DEVICE_MAP");
    ::DeleteFileA(map.c_str());
    // The system's own ports (Wine's COM links) go through the device
    // manager's list too, which may know none of them.
    names.clear();
    EXPECT_EQ(qvlnk_list_ports(CountSerial, &names, &found), QVLNK_OK);
    for (const std::string& n : names) EXPECT_EQ(n.rfind("COM", 0), 0u) << n;
}

}  // namespace

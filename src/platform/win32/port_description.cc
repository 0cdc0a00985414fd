// COM ports as the device manager knows them: the Ports device class
// through SetupAPI, each device's PortName in its device registry key, and
// its recorded properties (port_properties.h) for the description.
#include "platform/port_description.h"

#include <windows.h>
#include <setupapi.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/win32/port_properties.h"

namespace qvplatform {
namespace {

// The Ports (COM and LPT) device setup class.
constexpr GUID kPortsClassGuid = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The enumeration stops at this index whatever the system reports.
constexpr DWORD kMaxDevices = 256;
// Longer property texts are not descriptions.
constexpr DWORD kMaxPropertyBytes = 4096;

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The strings of a property (one for REG_SZ, each of a REG_MULTI_SZ); none
// when the device does not record it.
std::vector<std::string> Property(HDEVINFO list, SP_DEVINFO_DATA* dev, DWORD property) {
    std::vector<char> buf(kMaxPropertyBytes + 2, '\0');
    DWORD type = 0;
    DWORD size = 0;
    std::vector<std::string> out;
    if (!::SetupDiGetDeviceRegistryPropertyA(list, dev, property, &type, reinterpret_cast<BYTE*>(buf.data()),
                                             kMaxPropertyBytes, &size) ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return out;
    const size_t end = size < kMaxPropertyBytes ? size : kMaxPropertyBytes;
    for (size_t at = 0; at < end && buf[at];) {
        std::string item(&buf[at]);
        at += item.size() + 1;
        out.push_back(item);
        if (type == REG_SZ) break;
    }
    return out;
}

std::string FirstProperty(HDEVINFO list, SP_DEVINFO_DATA* dev, DWORD property) {
    std::vector<std::string> v = Property(list, dev, property);
    return v.empty() ? std::string() : v.front();
}

// The port's name (COM3) from the device's registry key; "" when it has none.
std::string PortName(HDEVINFO list, SP_DEVINFO_DATA* dev) {
    HKEY key = ::SetupDiOpenDevRegKey(list, dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return std::string();
    char buf[64] = {};
    DWORD type = 0;
    DWORD size = sizeof buf - 1;
    LONG rc = ::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::string();
    return std::string(buf);   // the buffer keeps a terminator past what the value may fill
}

// Whether the port named name is the device at path: the name itself, its
// device path, or a target the system's device table gives for it.
bool NameLeadsTo(const std::string& name, const std::string& path) {
    if (name.empty()) return false;
    if (SameNoCase(name, path) || SameNoCase("\\\\.\\" + name, path)) return true;
    char buf[4096];
    DWORD n = ::QueryDosDeviceA(name.c_str(), buf, sizeof buf);
    for (DWORD i = 0; i < n && buf[i];) {
        std::string target(&buf[i]);
        i += static_cast<DWORD>(target.size()) + 1;
        if (SameNoCase(target, path)) return true;
    }
    return false;
}

}  // namespace

bool DescribeSerialPort(const std::string& path, PortDescription* out) {
    HDEVINFO list = ::SetupDiGetClassDevsA(&kPortsClassGuid, nullptr, nullptr, DIGCF_PRESENT);
    if (list == INVALID_HANDLE_VALUE) {
        SetPlatformError("SetupDiGetClassDevsA", path);
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < kMaxDevices && !found; ++i) {
        SP_DEVINFO_DATA dev{};
        dev.cbSize = sizeof dev;
        if (!::SetupDiEnumDeviceInfo(list, i, &dev)) break;
        if (!NameLeadsTo(PortName(list, &dev), path)) continue;
        PortProperties p;
        p.friendlyName = FirstProperty(list, &dev, SPDRP_FRIENDLYNAME);
        p.deviceDesc = FirstProperty(list, &dev, SPDRP_DEVICEDESC);
        p.maker = FirstProperty(list, &dev, SPDRP_MFG);
        p.hardwareIds = Property(list, &dev, SPDRP_HARDWAREID);
        if (out) *out = DescribeFromProperties(p);
        found = true;
    }
    ::SetupDiDestroyDeviceInfoList(list);
    if (!found) SetPlatformErrorMissing("describe", path);
    return found;
}

}  // namespace qvplatform

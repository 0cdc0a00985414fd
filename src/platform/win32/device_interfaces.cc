// Present device interfaces through SetupAPI.
#include "platform/device_interfaces.h"

#include <windows.h>
#include <setupapi.h>

#include <cstdio>

#include "platform/last_error.h"
#include "platform/settings.h"

namespace qvplatform {
namespace {

// The USB printer class.
constexpr GUID kUsbPrintGuid = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
// The maker's driver announces its own interface class; which one is the
// installation's business, so it is a setting ("{xxxxxxxx-xxxx-...}").
constexpr const char* kVendorGuidSetting = "QVLNK_QVUSB_INTERFACE_GUID";
// The enumeration stops at this index whatever the system reports.
constexpr DWORD kMaxInterfaces = 64;

bool ParseGuid(const std::string& text, GUID* out) {
    unsigned long d1 = 0;
    unsigned int d2 = 0, d3 = 0, b[8] = {};
    char tail = 0;
    // The final %c is there to detect text after the closing brace: it would raise the count to
    // 12. Fewer than 11 means a field could not be read, so only exactly 11 is accepted.
    int n = std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                        &b[3], &b[4], &b[5], &b[6], &b[7], &tail);
    if (n != 11) return false;
    out->Data1 = d1;
    out->Data2 = static_cast<unsigned short>(d2);
    out->Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<unsigned char>(b[i]);
    return true;
}

std::vector<std::string> Enumerate(const GUID& cls, const char* what) {
    std::vector<std::string> out;
    // DIGCF_PRESENT leaves out devices that Windows remembers but that are not connected now. The
    // list must be destroyed at the end, so the loop below leaves by break or continue, not by
    // return.
    HDEVINFO list = ::SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        SetPlatformError("SetupDiGetClassDevsA", what);
        return out;
    }
    for (DWORD i = 0; i < kMaxInterfaces; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!::SetupDiEnumDeviceInterfaces(list, nullptr, &cls, i, &data)) {
            // Running out of items is the normal end and records no error. Another error is
            // recorded, but the paths found so far are still returned.
            if (::GetLastError() != ERROR_NO_MORE_ITEMS) SetPlatformError("SetupDiEnumDeviceInterfaces", what);
            break;
        }
        // The call without a buffer fails by design and only fills in size. It stays 0 if even
        // that fails, which the check below catches, skipping this one interface.
        DWORD size = 0;
        ::SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            SetPlatformError("SetupDiGetDeviceInterfaceDetailA", what);
            continue;
        }
        // The path is a variable-length tail of the structure, so the buffer takes the size the
        // system reported rather than the size of the type.
        std::vector<char> buf(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
        // cbSize must be the size of the fixed structure, not of the whole buffer; SetupAPI
        // rejects the call otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (::SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr))
            out.emplace_back(detail->DevicePath);
        else
            SetPlatformError("SetupDiGetDeviceInterfaceDetailA", what);
    }
    ::SetupDiDestroyDeviceInfoList(list);
    return out;
}

}  // namespace

std::vector<std::string> ListDeviceInterfaces(DeviceClass cls) {
    if (cls == DeviceClass::UsbPrinterClass) return Enumerate(kUsbPrintGuid, "USB printer class");
    const std::string text = GetSetting(kVendorGuidSetting);
    GUID vendor{};
    // Empty text fails to parse as well, so an unset setting and a malformed one both end here
    // with an empty list, and the message tells them apart.
    if (!ParseGuid(text, &vendor)) {
        SetPlatformErrorText("SetupDiGetClassDevsA", text,
                             std::string(kVendorGuidSetting) + (text.empty() ? " is not set" : " is not an interface class"));
        return {};
    }
    return Enumerate(vendor, text.c_str());
}

}  // namespace qvplatform

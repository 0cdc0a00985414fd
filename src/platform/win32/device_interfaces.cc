// Present device interfaces through SetupAPI, which is loaded by name from
// SETUPAPI.DLL on first use and kept loaded; a missing library or entry
// point gives an empty list.
#include "platform/device_interfaces.h"

#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <mutex>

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

using GetClassDevsA = HDEVINFO(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);
using EnumInterfaces = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
using GetDetailA = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD,
                                 PDWORD, PSP_DEVINFO_DATA);
using DestroyList = BOOL(WINAPI*)(HDEVINFO);

struct SetupApi {
    GetClassDevsA getClassDevs = nullptr;
    EnumInterfaces enumInterfaces = nullptr;
    GetDetailA getDetail = nullptr;
    DestroyList destroyList = nullptr;
    bool Ok() const { return getClassDevs && enumInterfaces && getDetail && destroyList; }
};

// An entry point as its declared type (through void*: FARPROC has no parameters).
template <typename F>
F Proc(HMODULE lib, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(lib, name)));
}

const SetupApi& Api() {
    static SetupApi api;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE lib = ::LoadLibraryA("SETUPAPI.DLL");
        if (!lib) return;
        api.getClassDevs = Proc<GetClassDevsA>(lib, "SetupDiGetClassDevsA");
        api.enumInterfaces = Proc<EnumInterfaces>(lib, "SetupDiEnumDeviceInterfaces");
        api.getDetail = Proc<GetDetailA>(lib, "SetupDiGetDeviceInterfaceDetailA");
        api.destroyList = Proc<DestroyList>(lib, "SetupDiDestroyDeviceInfoList");
    });
    return api;
}

bool ParseGuid(const std::string& text, GUID* out) {
    unsigned long d1 = 0;
    unsigned int d2 = 0, d3 = 0, b[8] = {};
    char tail = 0;
    int n = std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                        &b[3], &b[4], &b[5], &b[6], &b[7], &tail);
    if (n != 11) return false;
    out->Data1 = d1;
    out->Data2 = static_cast<unsigned short>(d2);
    out->Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<unsigned char>(b[i]);
    return true;
}

std::vector<std::string> Enumerate(const GUID& cls) {
    std::vector<std::string> out;
    const SetupApi& api = Api();
    if (!api.Ok()) return out;
    HDEVINFO list = api.getClassDevs(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return out;
    for (DWORD i = 0; i < kMaxInterfaces; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!api.enumInterfaces(list, nullptr, &cls, i, &data)) break;
        DWORD size = 0;
        api.getDetail(list, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
        std::vector<char> buf(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (api.getDetail(list, &data, detail, size, nullptr, nullptr)) out.emplace_back(detail->DevicePath);
    }
    api.destroyList(list);
    return out;
}

}  // namespace

std::vector<std::string> ListDeviceInterfaces(DeviceClass cls) {
    if (cls == DeviceClass::UsbPrinterClass) return Enumerate(kUsbPrintGuid);
    GUID vendor{};
    if (!ParseGuid(GetSetting(kVendorGuidSetting), &vendor)) return {};
    return Enumerate(vendor);
}

}  // namespace qvplatform

// Interface information records filled by the transports' GetPortInfo.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct USB_IF_INFO {
    std::string szUSBProductVersion;
    std::string szUSBDriverVersion;
    std::string szUSBProductName;
    std::string szUSBSerialNumber;
    std::string szUSBWLString;
    int32_t IsExFlow = 0;
    int32_t ISOnBord = 0;
};

struct NET_IF_INFO {
    std::string szProductName;
    std::string szMacAddress;
    std::string szHardVersion;
    std::string szSoftVersion;
    int32_t nHardVersion = 0;
    int32_t nSoftVersion = 0;
    int32_t ExFlow = 0;
    int32_t NWICRevD = 0;
    std::string szIFName;
    FILE* fpList = nullptr;   // also the listing output of FindPort
};

// PORT_DESIGNATION handling shared by the firmware, printer-information and
// memory-reader exports: the lower-cased port name, the number after a kind's
// word, the USB interface match, and the settings record a designation gives.
#pragma once
#include <cstdint>
#include <string>

#include "qvlnkapi.h"

// Designation kinds (not the IF_* interface kinds).
constexpr int32_t PD_SERIAL = 0;
constexpr int32_t PD_PARALLEL = 1;
constexpr int32_t PD_USB = 2;
constexpr int32_t PD_ETHERNET = 3;
constexpr int32_t PD_PORT_HANDLER = 4;
constexpr int32_t PD_RELAY_SERVICE = 5;

// Characters of szPortName that are looked at.
constexpr size_t PD_PORT_NAME_MAX = 263;
// USB interface indexes tried, per class.
constexpr int32_t PD_USB_INDEX_COUNT = 64;

// The words a kind's name must contain.
constexpr const char* PD_WORD_COM = "com";
constexpr const char* PD_WORD_LPT = "lpt";
constexpr const char* PD_WORD_RDXPRT = "rdxprt";
constexpr const char* PD_WORD_TCP = "tcp://";

// The lower-cased copy of at most PD_PORT_NAME_MAX characters of the name
// ("" for a null name).
std::string LowerPortName(const PORT_DESIGNATION& pd);

// Finds `word` in `lower`; *pNumber gets the decimal digits right after it
// (0 when there are none; large numbers are capped). False when the word is
// missing.
bool PortNumberAfter(const std::string& lower, const char* word, int32_t* pNumber);

// The host after "tcp://" up to the next "/"; false without "tcp://".
bool TcpHostOf(const std::string& lower, std::string* pHost);

enum class UsbMatch { None, VendorDriver, PrinterClass };
// For each index 0..63: the maker's driver interface i, then the printer-class
// interface i; the first whose lower-cased path `lower` contains wins and its
// index goes to *pIndex.
UsbMatch MatchUsbPort(const std::string& lower, int32_t* pIndex);

// Fills the interface part of *pSetting from the designation (IF and the
// port number, USB match, IP address), then Synchro = 1, the serial fields
// from the designation, FlowControl = 0, UsbDevice = 0. False (the record
// untouched) for an unusable designation: the kind's word is missing, the
// Ethernet address is not a dotted IPv4 address, or the kind is negative.
// A USB name without a match keeps the UsbPort the record had.
bool DesignationToSetting(const PORT_DESIGNATION& pd, COMM_SETTING* pSetting);

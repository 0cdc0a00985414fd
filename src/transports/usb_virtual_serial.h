// The maker's USB virtual serial port: a serial port whose driver also
// answers the USB driver's device-control requests. TQVCOM's GetPortInfo and
// ResetDevice reach that driver through these, for port number nComPortNo
// (0-based, "COM%d" with nComPortNo + 1). On a port with no such driver
// every request fails, and the results are those of a failed request.
#pragma once
#include <cstdint>

struct USB_IF_INFO;

// Fills *pInfo as the serial transport's GetPortInfo does: failed requests
// leave their fields empty, a failed flag request keeps ISOnBord. Returns 0.
int32_t UsbSerialGetPortInfo(int32_t nComPortNo, USB_IF_INFO* pInfo);
// The reset request with a 4-byte input and output: 1 when accepted, else 0.
int32_t UsbSerialResetDevice(int32_t nComPortNo);

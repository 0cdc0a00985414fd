// The device-control requests of the maker's USB printer driver (device
// type 0x22, buffered, any access): the USB vendor-driver transport sends
// them to its sub-devices, the serial transport to the driver behind the
// maker's USB virtual serial port.
#pragma once
#include <cstdint>

constexpr uint32_t IOCTL_PRN_GET_DRIVER_VERSION = 0x00222000;
constexpr uint32_t IOCTL_PRN_GET_TIMEOUTS = 0x0022200C;
constexpr uint32_t IOCTL_PRN_SET_TIMEOUTS = 0x00222010;
constexpr uint32_t IOCTL_PRN_GET_DEVICE_DESCRIPTOR = 0x00222040;
constexpr uint32_t IOCTL_PRN_GET_STRING_DESCRIPTORS = 0x00222048;
constexpr uint32_t IOCTL_PRN_GET_INTERFACE_FLAGS = 0x002220C0;
constexpr uint32_t IOCTL_PRN_GET_STATUS = 0x002220C4;
constexpr uint32_t IOCTL_PRN_SET_FLOW = 0x002220C8;
constexpr uint32_t IOCTL_PRN_GET_INTERFACE_STRING = 0x002220CC;
constexpr uint32_t IOCTL_PRN_GET_WRITTEN = 0x00222100;
constexpr uint32_t IOCTL_PRN_RESET = 0x002221FC;

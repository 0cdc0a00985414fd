// SerialPort: one open serial device (a COM port's target path), with the
// line settings, time-outs, modem lines, purge and receive event of a
// Windows communications handle. One object per open port; not shared
// between threads except where a call says so.
// What each system cannot do, and does instead, is written beside its code
// (posix/serial_port.cc, win32/serial_port.cc).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qvplatform {

enum class SerialParity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class SerialStopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };
enum class SerialLineControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2 };

// The device-control block of a Windows serial port, field for field.
struct SerialLine {
    uint32_t baudRate = 19200;
    uint8_t byteSize = 8;
    SerialParity parity = SerialParity::None;
    SerialStopBits stopBits = SerialStopBits::One;
    bool binary = true;
    bool parityCheck = true;
    bool outxCtsFlow = false;
    bool outxDsrFlow = true;
    SerialLineControl dtrControl = SerialLineControl::Handshake;
    SerialLineControl rtsControl = SerialLineControl::Disable;
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    bool outX = false;
    bool inX = false;
    bool errorChar = false;
    bool nullDiscard = false;
    bool abortOnError = true;
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
    uint16_t xonLim = 0;
    uint16_t xoffLim = 0;
};

// The time-out record, in milliseconds.
struct SerialTimeouts {
    uint32_t readInterval = 0xFFFFFFFFu;
    uint32_t readMultiplier = 0;
    uint32_t readConstant = 0;
    uint32_t writeMultiplier = 0;
    uint32_t writeConstant = 2000;
};

// The port status read while clearing errors.
struct SerialStatus {
    bool ctsHold = false;
    bool dsrHold = false;
    bool xoffHold = false;
    uint32_t inQueue = 0;
    uint32_t outQueue = 0;
};

// Writes up to n bytes to the port with this Handle() without waiting: the
// count taken (1..n), -1 when nothing went now, or -2 when the port failed
// (a device gone; the reason in LastPlatformError). Where the system cannot
// write a port without waiting, always -1 (the caller queues instead).
int32_t SerialWriteNow(intptr_t handle, const void* data, int32_t n);

// Event bits of WaitEvent.
constexpr uint32_t kSerialEventRxChar = 0x0001;

struct SerialState;

class SerialPort {
public:
    SerialPort();
    ~SerialPort();   // closes
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing device for reading and writing, not shared (a second
    // opener is refused where the device allows exclusive use). 1 or 0.
    int Open(const std::string& path);
    // Closes the device; wakes a WaitEvent in progress. Safe when closed.
    void Close();
    bool IsOpen() const;
    // The system's handle of the port as a number, or -1.
    intptr_t Handle() const;

    // Applies the line settings; what the system cannot hold is kept (see the
    // system's file). 1 or 0.
    int SetLine(const SerialLine& line);
    // The settings last applied. 1, or 0 when closed.
    int GetLine(SerialLine* line) const;
    // False when the device did not take the parity or the data bits the
    // last SetLine asked for and carries the line in its own format (speed
    // and stop bits it must keep, or SetLine fails): the port is usable.
    bool FormatHeld() const;
    // Stores the time-out record used by Read and Write. 1, or 0 when closed.
    int SetTimeouts(const SerialTimeouts& t);
    // The driver's buffer sizes: nothing to set here. 1, or 0 when closed.
    int SetBufferSizes(uint32_t in, uint32_t out);
    // Discards unread input and/or unsent output (and wakes waiters). 1 or 0.
    int Purge(bool input, bool output);
    // Clears the error state and fills *status (may be null). 1, or 0 when
    // closed or when a hold it must report depends on a line it cannot read.
    int ClearErrors(SerialStatus* status);
    // Raise or drop DTR / RTS. 1, or 0 when the device has no modem lines.
    int SetDtr(bool on);
    int SetRts(bool on);
    // Bytes waiting in the input buffer, or -1 when the query fails.
    int32_t InputQueued() const;

    // Reads up to n bytes: returns when n are there, or when the total
    // read time-out (multiplier x n + constant) has passed, with what arrived;
    // a total of 0 returns at once. *got = count. 1 unless the device failed.
    int Read(void* buf, uint32_t n, uint32_t* got);
    // Writes n bytes, bounded by the total write time-out (multiplier x n +
    // constant; 0 = no bound). Gives up early when *abort becomes nonzero.
    // *written = count. 1 unless the device failed or the time-out ran out.
    int Write(const void* buf, uint32_t n, uint32_t* written, const std::atomic<int32_t>* abort = nullptr);

    // The events WaitEvent reports (kSerialEvent*). Setting it (even to the
    // same mask) ends a WaitEvent in progress with *events = 0. Any thread.
    int SetEventMask(uint32_t mask);
    // Waits for one of the masked events: 1 with *events set; 1 with *events
    // = 0 when the mask was changed, the device failed or *abort became
    // nonzero; 0 when closed at entry.
    int WaitEvent(uint32_t* events, const std::atomic<int32_t>* abort = nullptr);

    // A device-control request of the maker's USB driver behind a virtual
    // serial port (VendorUsbOpenForSerial finds it from the open tty). 1 when
    // the driver accepted it; 0 when closed or the port has no such driver.
    int DeviceControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                      uint32_t* returned);

private:
    // Puts the line settings on the device. 1 or 0.
    int ApplyLine();
    // Ends a WaitEvent in progress.
    void Wake();

    // The system's handle, the settings and the receive-event state,
    // defined beside the system's code (posix/, win32/); the part that is
    // the same on every system (serial_state.h) through State().
    struct Impl;
    SerialState& State() const;
    std::unique_ptr<Impl> m;
};

}  // namespace qvplatform

// UsbDriverEndpoint: the simulated printer behind the maker's USB driver.
// Serves one device folder DIR/<name> with the printer sub-device "QV" (its
// bytes go to and come from the PrinterModel) and the customer display
// "CX" (its bytes are recorded), and answers every device-control request
// of the driver from UsbDriverState. Unplug/Replug take the device away and
// bring it back, as pulling the cable would.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printer_model.h"
#include "usb_endpoint_base.h"
#include "usb_endpoint_server.h"

namespace qvsim {

struct UsbDriverState {
    // Identity.
    uint32_t driverVersion = 0x0103;
    uint16_t bcdDevice = 0x0210;
    std::string manufacturer = "QV";
    std::string product = "QV-SIM USB";
    std::string serial = "SIM0000001";
    // When set, IOCTL_PRN_GET_STRING_DESCRIPTORS answers exactly these bytes.
    std::vector<uint8_t> stringBlock;
    bool hasStringBlock = false;
    uint32_t interfaceFlags = 0x0A;
    std::string interfaceString = "QV-SIM WL";
    // Status word: bit 0 off line, bit 1 flow held.
    uint32_t status = 0;
    // Bus rate of the printer's writes: full-speed bulk carries at most 19
    // packets of 64 bytes per 1 ms frame. 0 = unpaced.
    uint32_t bytesPerMs = 1216;
    // Faults.
    bool busy = false;                      // opens answer "held by another program" (32)
    int32_t writeTimeoutAfter = -1;         // >= 0: the next write moves this many bytes and answers 121
    int32_t failWrites = 0;                 // the next n writes fail with 31 and move nothing
    std::vector<uint32_t> failingControls;  // requests answered with error 1
    // Record.
    uint32_t lastWritten = 0;       // what IOCTL_PRN_GET_WRITTEN answers
    uint32_t timeouts[2][4] = {{5, 50, 5, 2000}, {5, 50, 5, 2000}};   // per sub-device (QV, CX)
    std::vector<uint16_t> flowSets; // values of IOCTL_PRN_SET_FLOW, in order
    int32_t resets = 0;
    std::map<uint32_t, int32_t> controlCounts;
    std::vector<uint8_t> displayBytes;
    int32_t writes = 0;             // write requests on the printer sub-device
};

// The string-descriptor block a real device returns: the language list
// (US English) and the three strings, each as a USB string descriptor.
std::vector<uint8_t> UsbStringBlock(const std::vector<std::string>& strings);
// Applies the usb_* profile keys (listed in sim/README.md) to a state.
bool ApplyUsbProfile(const PrinterProfile& profile, UsbDriverState* state, std::string* error);

class UsbDriverEndpoint : public UsbEndpointWithState<UsbDriverState> {
public:
    static constexpr const char* kDefaultName = "QVUSB000";

    UsbDriverEndpoint(PrinterModel& model, std::string dir, std::string name = kDefaultName);
    ~UsbDriverEndpoint() override;   // Unplug()

    // Creates DIR/<name>/QV and /CX and serves them. False (and *error set)
    // when a socket cannot be made.
    bool Plug(std::string* error = nullptr) override;
    // DIR/<name>: the device path a listing shows.
    std::string DevicePath() const { return m_dir + "/" + m_name; }

    // The tty of the same printer (its USB virtual serial port): published
    // as the link DIR/<name>/serial at the next Plug, so the library finds
    // the driver's requests for that serial port. Empty: none.
    void SetSerialPath(const std::string& path) { m_serialPath = path; }

private:
    // Ends every connection and removes the device folder.
    void UnplugLocked() override;
    UsbReply Handle(int sub, const UsbRequest& req, const std::atomic<bool>& stop);
    UsbReply Control(int sub, const UsbRequest& req);
    // How long a read of the sub-device waits for bytes.
    uint32_t ReadWaitMs(int sub, const UsbRequest& req);
    UsbReply ReadPrinter(const UsbRequest& req, const std::atomic<bool>& stop);
    UsbReply WritePrinter(const std::vector<uint8_t>& data, const std::atomic<bool>& stop);

    std::string m_serialPath;
    // When the bus is free again for the next write (pacing).
    std::chrono::steady_clock::time_point m_busFreeAt{};
    std::unique_ptr<UsbEndpointServer> m_servers[2];
};

}  // namespace qvsim

// UsbPrinterClassEndpoint: the simulated printer as a USB printer-class
// device, for the library's test backend of that class. One socket
// DIR/<name>: bulk writes go to the PrinterModel, bulk reads come from its
// output, and the printer's vendor requests (status 0x01, flow 0x02, the
// write bracket 0x11/0x12/0x20/0x21, reset 0x7F) are answered from
// UsbPrinterClassState.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printer_model.h"
#include "usb_endpoint_base.h"
#include "usb_endpoint_server.h"

namespace qvsim {

struct UsbPrinterClassState {
    uint8_t status = 0;   // reply byte 0 of request 0x01; bit 0 = off line
    // Per write, how many bytes the printer takes (front first); an empty
    // plan takes every write whole.
    std::deque<uint32_t> acceptPlan;
    // The next n writes stall until their time limit and then end as timed out.
    int32_t stallWrites = 0;
    bool busy = false;
    std::vector<uint8_t> failingRequests;   // vendor requests that fail
    // Record.
    uint32_t lastTaken = 0;                 // what request 0x12 answers
    std::vector<uint8_t> requests;          // vendor request codes, in order
    std::vector<uint8_t> flowValues;        // second value byte of each 0x02
    std::vector<uint32_t> readSizes;        // sizes the host asked to read
    int32_t resets = 0;
};

class UsbPrinterClassEndpoint : public UsbEndpointWithState<UsbPrinterClassState> {
public:
    static constexpr const char* kDefaultName = "usbprn000";

    UsbPrinterClassEndpoint(PrinterModel& model, std::string dir, std::string name = kDefaultName);
    ~UsbPrinterClassEndpoint() override;

    bool Plug(std::string* error = nullptr) override;
    std::string Path() const { return m_dir + "/" + m_name; }


private:
    void UnplugLocked() override;
    UsbReply Handle(const UsbRequest& req, const std::atomic<bool>& stop);
    UsbReply Write(const UsbRequest& req, const std::atomic<bool>& stop);
    UsbReply Read(const UsbRequest& req, const std::atomic<bool>& stop);
    UsbReply Vendor(const UsbRequest& req);

    std::unique_ptr<UsbEndpointServer> m_server;
};

}  // namespace qvsim

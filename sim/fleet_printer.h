// FleetPrinter: one network printer of a simulated fleet. The same model,
// status responder and network front end as `qvprinter-sim --net` runs
// alone, on the printer's own loopback address, with its record kept as a
// count only (a fleet written for hours holds no copy of its traffic).
#pragma once
#include <cstdint>
#include <string>

#include "net_front_end.h"
#include "net_loop.h"
#include "net_status_responder.h"
#include "printer_model.h"
#include "profile.h"

namespace qvsim {

class FleetPrinter {
public:
    // `index` is the printer's number in the fleet (from 1).
    FleetPrinter(uint32_t address, uint32_t index, const PrinterProfile& profile);
    ~FleetPrinter();   // Stop()
    FleetPrinter(const FleetPrinter&) = delete;
    FleetPrinter& operator=(const FleetPrinter&) = delete;

    // The identity a fleet printer has where the command line left the
    // default: serial number SIM and its number in seven digits, a MAC
    // address that ends in the address's last three bytes.
    static void DefaultIdentity(PrinterProfile* profile, uint32_t address, uint32_t index);

    // Binds TCP 9100 and UDP 3289 (the ports of `base`) on the printer's
    // address and joins the loop that pumps it (null: a thread of its own).
    // False (and *error naming the address).
    bool Start(const NetFrontEndOptions& base, NetLoop* loop, std::string* error);
    void Stop();

    // Rules of the fault grammar, as --fault takes them.
    bool AddFaults(const std::string& rules, std::string* error);
    // A profile key at run time (KEY=VALUE); net_ready and net_in_use reach
    // the status protocol at once.
    bool Set(const std::string& assignment, std::string* error);
    bool LoadProfile(const std::string& path, std::string* error);
    // Forgets the received-byte count and the flash's write counters.
    void ClearCounters();

    // One JSON object (no line end): address, identity, versions, counters,
    // flash digest and status (the fields are listed in sim/README.md).
    std::string DumpJson();
    // {"address":...,"holds":true|false,"report":"..."}: does the flash hold
    // every data byte of the firmware file.
    std::string CheckFlashJson(const std::string& firmwarePath);

    uint32_t Address() const { return m_address; }
    uint32_t Index() const { return m_index; }
    PrinterModel& Model() { return m_model; }
    NetStatusResponder& Status() { return m_status; }
    NetFrontEnd& Net() { return m_net; }

private:
    void ApplyNetKeys(const std::string& key, const std::string& value);

    uint32_t m_address;
    uint32_t m_index;
    PrinterModel m_model;
    NetStatusResponder m_status;
    NetFrontEnd m_net;
};

// FNV-1a 64 over each written range of the flash (start and end as four
// big-endian bytes, then the data), as 16 hex digits: equal flashes give
// equal digests. Not a cryptographic digest.
std::string FlashDigest(PrinterModel& model);
// s as a JSON string, quotes included.
std::string JsonString(const std::string& s);

}  // namespace qvsim

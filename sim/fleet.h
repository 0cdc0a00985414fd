// Fleet: many simulated network printers in one process, one FleetPrinter
// per loopback address of a range, each with its own identity, state,
// flash and faults. Settings apply in this order: the fleet identity
// (FleetPrinter::DefaultIdentity), the command line's --profile / --set
// (every printer), then the fleet profile's lines that cover the printer.
// Control commands (Command) observe and change printers while it runs.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "address_range.h"
#include "fleet_printer.h"
#include "fleet_profile.h"
#include "net_front_end.h"
#include "net_loop.h"
#include "profile.h"

namespace qvsim {

struct FleetOptions {
    AddressRange addresses;
    PrinterProfile profile;    // the command line's --profile and --set
    std::string faults;        // the command line's --fault rules, for every printer
    FleetProfile perPrinter;   // --fleet-profile
    uint16_t broadcastPort = 0;
    // Threads that pump the printers (each an epoll loop over its share).
    uint32_t threads = 4;
};

class Fleet {
public:
    static constexpr uint32_t kMaxThreads = 64;

    Fleet() = default;
    ~Fleet();   // Stop()
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Builds every printer and starts it listening. False (and *error
    // naming the printer's address and the setting, rule or socket that
    // failed); the printers started so far are stopped again.
    bool Start(const FleetOptions& options, std::string* error);
    void Stop();

    size_t Size() const { return m_printers.size(); }
    const AddressRange& Addresses() const { return m_addresses; }
    // Null when the address is not in the fleet.
    FleetPrinter* Find(uint32_t address);

    // The lines of a fleet profile applied while the fleet runs: settings
    // and faults of the printers they cover.
    bool Apply(const FleetProfile& lines, std::string* error);
    // One JSON line per printer in range, in address order.
    std::string Dump(const AddressRange& range);
    // Total bytes the printers received.
    uint64_t BytesReceived();

    // One control command (sim/README.md lists them): its answer (lines,
    // each with its line end) or false with *error.
    bool Command(const std::string& line, std::string* answer, std::string* error);

private:
    template <typename F>
    bool ForEach(const AddressRange& range, F&& f, std::string* error);

    std::mutex m_commandLock;   // one control command at a time
    AddressRange m_addresses;
    // The loops outlive the printers they pump (members end in reverse order).
    std::vector<std::unique_ptr<NetLoop>> m_loops;
    std::vector<std::unique_ptr<FleetPrinter>> m_printers;
};

// Raises the soft limit of open files to the hard one (a fleet holds three
// to five descriptors a printer). False (and *error) when even that is below
// `needed`.
bool RaiseOpenFileLimit(uint64_t needed, std::string* error);

}  // namespace qvsim

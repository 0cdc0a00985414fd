// FleetProfile: per-printer settings and faults of a simulated fleet, one
// line each: an address selector (an address, FIRST-LAST or *) and one
// option as the single printer's command line spells it:
//
//   127.80.0.1-127.80.0.30   --fault flash-status record@40=01
//   127.80.0.31              --set printer_id=0x21
//   *                        --set serial_number=SHOP{n}
//   127.80.1.0-127.80.1.255  --profile old-main.profile
//
// `--set KEY=VALUE` is one profile key (the rest of the line, blanks kept),
// `--fault RULE` the fault grammar's rules (';' between several),
// `--profile FILE` a profile file (relative to the fleet profile's folder).
// In a --set value, {n} is the printer's number in the fleet (from 1) and
// {address} its address. Lines apply in order, later ones over earlier.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "address_range.h"
#include "profile.h"

namespace qvsim {

// The words of a fleet profile line and of a control command: s without
// its leading and trailing blanks; its first blank-separated word, with
// *rest what follows it, trimmed.
std::string Trim(const std::string& s);
std::string FirstWord(const std::string& s, std::string* rest);

struct FleetProfileLine {
    enum class Kind { Set, Fault, Profile };
    AddressRange range;
    Kind kind = Kind::Set;
    std::string text;    // the assignment, the rules or the file's path
    std::string where;   // FILE:LINE, for errors
};

class FleetProfile {
public:
    // Reads a file of lines; false (and *error naming FILE:LINE and the bad
    // word) for a line it cannot take.
    bool Load(const std::string& path, std::string* error);
    // One line of the form above; `where` names it in errors.
    bool AddLine(const std::string& line, const std::string& where, std::string* error);
    const std::vector<FleetProfileLine>& Lines() const { return m_lines; }

    // The --set and --profile lines that cover `address`, applied to
    // *profile in order; `index` is the printer's number (from 1).
    bool ApplySettings(PrinterProfile* profile, uint32_t address, uint32_t index, std::string* error) const;
    // The --fault rules that cover `address`, one line each.
    std::string FaultsFor(uint32_t address) const;

    // {n} and {address} of a --set value.
    static std::string Expand(const std::string& text, uint32_t address, uint32_t index);

private:
    std::vector<FleetProfileLine> m_lines;
};

}  // namespace qvsim

// PrinterProfile: who the simulated printer says it is. Loaded from a small
// key=value file or from command-line settings; every key is listed in
// sim/README.md. Modules that need more identity values add fields here and
// a line to the key table in profile.cc.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace qvsim {

struct PrinterProfile {
    // Normal-mode identification (replies to 1D 49 nn). The single-byte
    // defaults are chosen to classify as plain bytes at the reader.
    uint8_t printerId = 0x20;        // 1D 49 01, single byte
    int32_t extendedId = 0;          // 1D 49 24, "=$" + decimal digits (asked when printerId is 1)
    uint8_t typeId = 0x02;           // 1D 49 02
    uint8_t versionId = 0x40;        // 1D 49 03
    std::string mainVersion = "1.00 ESC";   // 1D 49 41
    std::string printerName = "QV-SIM";     // 1D 49 43
    std::string serialNumber = "SIM0000001"; // 1D 49 44
    std::string language = "ENGLISH";       // 1D 49 45

    // Memory-writing mode identity (used by the memory-writing module).
    uint8_t memoryPrinterId = 0x20;
    int32_t memoryExtendedId = 0;
    uint8_t bootVersionId = 0x64;
    std::string bootVersion = "1.00";
    std::map<uint8_t, uint8_t> info03;   // information item -> value byte

    // Status bytes the printer sends on request.
    uint8_t realtimeStatus = 0x12;             // (b AND 0x93) = 0x12
    std::map<uint8_t, uint8_t> realtimeStatusOf;   // n -> the byte for 10 04 n, where it differs
    uint8_t autoStatus[4] = {0x14, 0x00, 0x00, 0x0F};   // (b0 AND 0x93) = 0x10

    // Anything the key table does not know, kept for modules to read.
    std::map<std::string, std::string> extra;
};

// Applies one key=value setting. False (and *error set) for a bad value and
// for a key that scripts a fault (those are rules of the fault grammar: the
// error names the rule); an unknown key goes to `extra` so later modules can
// pick it up.
bool ApplyProfileSetting(PrinterProfile& profile, const std::string& key, const std::string& value,
                         std::string* error);
// Applies "key=value" (the command-line form).
bool ApplyProfileAssignment(PrinterProfile& profile, const std::string& assignment, std::string* error);
// Reads a profile file: one key=value per line, '#' starts a comment line.
bool LoadProfileFile(PrinterProfile& profile, const std::string& path, std::string* error);

// A printer condition by name (ready, paper-near-end, paper-end, cover-open,
// offline): the four real-time status answers (10 04 1..4) and the network
// interface's ready flag, set together so that one replaces the one before.
struct NamedStatus {
    const char* name;
    const char* bytes[4];
    const char* netReady;
};
// The condition called `name`; null when there is none.
const NamedStatus* FindNamedStatus(const std::string& name);
// The names, for a usage text: "ready, paper-near-end, ...".
std::string NamedStatusList();
// Sets the condition's keys on the profile; false (with *error) for an
// unknown name.
bool ApplyNamedStatus(PrinterProfile& profile, const std::string& name, std::string* error);

}  // namespace qvsim

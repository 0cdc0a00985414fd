/*
 * Joins a printer model, a status responder and a network front end into one fleet printer and
 * reports its state as JSON. The constructor builds the front end on the other two, so the order
 * of the members matters. Start opens the network and then hooks the model's restart to it; Stop
 * undoes this in reverse. Profile changes go through the model's EditProfile, after which the
 * network keys are passed on to the status responder. Compound reads of the model take its
 * recursive lock, which lets DumpJson call FlashDigest while holding it.
 */
#include "fleet_printer.h"

#include <cstdio>

#include "address_range.h"
#include "flash_memory.h"
#include "memory_mode.h"

namespace qvsim {
namespace {

// The starting value and multiplier of 64-bit FNV-1a; changing either makes digests incomparable
// with earlier ones.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Carries the state in *h, so successive calls hash their inputs as if joined together. The
// product wraps modulo 2^64, as the algorithm expects.
void Fnv(uint64_t* h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        *h ^= p[i];
        *h *= kFnvPrime;
    }
}

// Splits the word by shifts, so the digest does not depend on the host's byte order: 0x00012340 is
// hashed as 00 01 23 40.
void FnvWord(uint64_t* h, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    Fnv(h, b, 4);
}

// digits is a minimum width and must not exceed 16, which with the NUL fills the buffer. Hex(5, 2)
// gives "05".
std::string Hex(uint64_t v, int digits) {
    char b[17];
    std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
    return b;
}

// The mode is a set of bits and the first match wins, so a printer with both a stuck bit and a
// memory bit reads "stuck". No known bit gives "other".
const char* ModeName(uint32_t mode) {
    if (mode & kModeNormal) return "normal";
    if (mode & kModeRestarting) return "restarting";
    if (mode & kModeStuck) return "stuck";
    if (mode & (kModeMemory | kModeFlashData | kModeUpload)) return "memory";
    return "other";
}

// The fallback stands in only for a missing key; a key that is present with an empty value returns
// the empty text.
std::string Extra(const PrinterProfile& p, const char* key, const char* fallback) {
    auto it = p.extra.find(key);
    return it == p.extra.end() ? fallback : it->second;
}

}  // namespace

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as a negative char, byte 0xE9 would print as FFFFFFE9 instead of
    // 00E9 and be cut off by the buffer.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Printer texts are bytes, not UTF-8: each byte outside ASCII as
            // its own code point keeps the dump valid JSON.
            char b[7];
            std::snprintf(b, sizeof b, "\\u%04X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The lock spans listing and reading, so the ranges and their data belong to the same moment.
// Hashing the bounds makes equal data at another address give another digest. With no written
// range the result is the starting value, CBF29CE484222325.
std::string FlashDigest(PrinterModel& model) {
    std::lock_guard<std::recursive_mutex> g(model.Lock());
    uint64_t h = kFnvOffset;
    for (const auto& [start, end] : FlashWrittenRanges(model)) {
        FnvWord(&h, start);
        FnvWord(&h, end);
        const Bytes data = ReadFlash(model, start, end - start);
        Fnv(&h, data.data(), data.size());
    }
    return Hex(h, 16);
}

FleetPrinter::FleetPrinter(uint32_t address, uint32_t index, const PrinterProfile& profile)
    : m_address(address), m_index(index), m_model(profile), m_status(profile), m_net(m_model, m_status) {
    m_model.SetKeepReceived(false);
}

FleetPrinter::~FleetPrinter() { Stop(); }

void FleetPrinter::DefaultIdentity(PrinterProfile* profile, uint32_t address, uint32_t index) {
    // Compares with a freshly built profile to see whether the serial number was left alone, so
    // one set explicitly to the default text is replaced as well. Printer 12 becomes SIM0000012;
    // the modulo keeps seven digits, so number 10000000 wraps to SIM0000000.
    if (profile->serialNumber == PrinterProfile().serialNumber) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "SIM%07u", index % 10000000u);
        profile->serialNumber = serial;
    }
    // A net_mac that is already present wins. Otherwise the low 24 bits of the address are used:
    // 0x7F500105 gives 00:26:AB:50:01:05.
    if (profile->extra.count("net_mac")) return;
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:26:AB:%02X:%02X:%02X", (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    profile->extra["net_mac"] = mac;
}

// Replaces only the address in a copy of the shared options. The restart hook is set after the
// front end has started, and it keeps a pointer to m_net, so Stop must clear it before this object
// goes away.
bool FleetPrinter::Start(const NetFrontEndOptions& base, NetLoop* loop, std::string* error) {
    NetFrontEndOptions options = base;
    options.address = AddressRange::Text(m_address);
    if (!m_net.Start(options, error, loop)) return false;
    // A restart after mode-out ends the printer's connection, as alone.
    NetFrontEnd* net = &m_net;
    std::lock_guard<std::recursive_mutex> g(m_model.Lock());
    m_model.Extension<MemoryModeState>().onRestart = [net](uint32_t) { net->DropConnection(); };
    return true;
}

void FleetPrinter::Stop() {
    {
        // Clearing the hook first keeps a later restart from calling into a stopped front end. The
        // inner block gives the lock back before m_net.Stop, so this function does not hold the
        // model while the network shuts down.
        std::lock_guard<std::recursive_mutex> g(m_model.Lock());
        m_model.Extension<MemoryModeState>().onRestart = nullptr;
    }
    m_net.Stop();
}

bool FleetPrinter::AddFaults(const std::string& rules, std::string* error) {
    return m_model.AddFaults(rules, error);
}

// The two keys read unknown text differently: for net_ready only "0" means not ready, for
// net_in_use only "1" means in use. Other keys are ignored.
void FleetPrinter::ApplyNetKeys(const std::string& key, const std::string& value) {
    if (key == "net_ready") m_status.SetReady(value != "0");
    else if (key == "net_in_use") m_status.SetInUse(value == "1");
}

bool FleetPrinter::Set(const std::string& assignment, std::string* error) {
    bool ok = false;
    m_model.EditProfile([&](PrinterProfile& p) { ok = ApplyProfileAssignment(p, assignment, error); });
    if (!ok) return false;
    const size_t eq = assignment.find('=');
    auto trim = [](std::string s) {
        const size_t b = s.find_first_not_of(" \t");
        return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
    };
    // Splits at the first '=' and trims both halves, so "net_ready = 0" still matches the key.
    // This runs only after the profile has accepted the assignment.
    ApplyNetKeys(trim(assignment.substr(0, eq)), trim(assignment.substr(eq + 1)));
    return true;
}

// Copies the profile inside the edit, so the network keys passed on afterwards are those of this
// very load. A key the profile does not hold leaves the responder as it was.
bool FleetPrinter::LoadProfile(const std::string& path, std::string* error) {
    bool ok = false;
    PrinterProfile after;
    m_model.EditProfile([&](PrinterProfile& p) {
        ok = LoadProfileFile(p, path, error);
        after = p;
    });
    if (!ok) return false;
    for (const char* key : {"net_ready", "net_in_use"}) {
        auto it = after.extra.find(key);
        if (it != after.extra.end()) ApplyNetKeys(key, it->second);
    }
    return true;
}

// Resets the counters under one lock, so a DumpJson cannot see half of them cleared. Restart and
// connection counts are not reset here.
void FleetPrinter::ClearCounters() {
    std::lock_guard<std::recursive_mutex> g(m_model.Lock());
    m_model.ClearReceived();
    FlashMemoryState& f = m_model.Extension<FlashMemoryState>();
    f.recordsWritten = f.blocksWritten = f.transfersEnded = f.refusals = 0;
    f.bytesWritten = 0;
}

std::string FleetPrinter::DumpJson() {
    PrinterProfile p;
    FlashCounts flash;
    uint64_t flashHeld = 0;
    uint32_t restarts = 0, mode = 0;
    size_t received = 0;
    std::string digest;
    {
        // Takes a snapshot of the model under the lock and formats it after release, so building
        // the text does not hold up the printer. The connection fields are read later and may be
        // slightly newer than the rest.
        std::lock_guard<std::recursive_mutex> g(m_model.Lock());
        p = m_model.Profile();
        flash = ReadFlashCounts(m_model);
        // Range ends are exclusive: 0x100 to 0x180 and 0x200 to 0x210 add up to 128 + 16 = 144
        // bytes.
        for (const auto& [start, end] : FlashWrittenRanges(m_model)) flashHeld += end - start;
        restarts = m_model.Extension<MemoryModeState>().restarts;
        mode = m_model.Mode();
        received = m_model.ReceivedCount();
        digest = FlashDigest(m_model);
    }
    std::string j = "{\"address\":" + JsonString(AddressRange::Text(m_address));
    j += ",\"index\":" + std::to_string(m_index);
    j += ",\"printer_id\":" + std::to_string(p.printerId);
    j += ",\"extended_id\":" + std::to_string(p.extendedId);
    j += ",\"printer_name\":" + JsonString(p.printerName);
    j += ",\"serial_number\":" + JsonString(p.serialNumber);
    j += ",\"mac\":" + JsonString(Extra(p, "net_mac", "00:26:AB:01:FE:10"));
    j += ",\"main_version\":" + JsonString(p.mainVersion);
    j += ",\"version_id\":" + std::to_string(p.versionId);
    j += ",\"boot_version\":" + JsonString(p.bootVersion);
    j += ",\"boot_version_id\":" + std::to_string(p.bootVersionId);
    j += ",\"bytes_received\":" + std::to_string(received);
    j += ",\"connections\":" + std::to_string(m_net.Connections());
    j += ",\"connected\":" + std::string(m_net.Connected() ? "true" : "false");
    j += ",\"flash_bytes_written\":" + std::to_string(flash.bytesWritten);
    j += ",\"flash_records\":" + std::to_string(flash.recordsWritten);
    j += ",\"flash_blocks\":" + std::to_string(flash.blocksWritten);
    j += ",\"transfers\":" + std::to_string(flash.transfersEnded);
    j += ",\"refusals\":" + std::to_string(flash.refusals);
    j += ",\"restarts\":" + std::to_string(restarts);
    j += ",\"flash_held\":" + std::to_string(flashHeld);
    j += ",\"flash_digest\":" + JsonString(digest);
    j += ",\"mode\":" + JsonString(ModeName(mode));
    j += ",\"realtime_status\":" + std::to_string(p.realtimeStatus);
    j += ",\"auto_status\":" + JsonString(Hex(p.autoStatus[0], 2) + " " + Hex(p.autoStatus[1], 2) + " " +
                                          Hex(p.autoStatus[2], 2) + " " + Hex(p.autoStatus[3], 2));
    // Uses the same tests as ApplyNetKeys, so the dump agrees with what that method passes on.
    // Without the keys a printer reads as ready and not in use.
    j += ",\"net_ready\":" + std::string(Extra(p, "net_ready", "1") != "0" ? "true" : "false");
    j += ",\"net_in_use\":" + std::string(Extra(p, "net_in_use", "0") == "1" ? "true" : "false");
    return j + "}";
}

std::string FleetPrinter::CheckFlashJson(const std::string& firmwarePath) {
    std::string report;
    const bool holds = CheckFlashAgainstFile(m_model, firmwarePath, nullptr, &report);
    return "{\"address\":" + JsonString(AddressRange::Text(m_address)) +
           ",\"holds\":" + (holds ? "true" : "false") + ",\"report\":" + JsonString(report) + "}";
}

}  // namespace qvsim

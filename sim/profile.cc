/*
 * Turns key=value text into the fields of a PrinterProfile. LoadProfileFile passes each setting
 * line to ApplyProfileAssignment, which splits it and calls ApplyProfileSetting, where numbers are
 * range-checked and stored. A key that scripts a fault is refused there, and an unknown key is
 * kept in extra. Named conditions such as paper-end take the same path, as four status settings
 * and a ready flag. A failure ends the call with the reason in *error, but settings applied before
 * it stay.
 */
#include "profile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace qvsim {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Accepts decimal, 0x-hex and leading-zero octal, like strtol with base 0.
bool ParseNumber(const std::string& text, long lo, long hi, long* out) {
    // strtol turns empty text into 0 with end at the terminator, which the checks below would
    // accept.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    // errno catches overflow and *end catches trailing text: 010 gives 8, but 09 stops at the 9
    // and is refused. *out is written only on success.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseByte(const std::string& text, uint8_t* out) {
    long v = 0;
    if (!ParseNumber(text, 0, 255, &v)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

bool ParseInt32(const std::string& text, int32_t* out) {
    long v = 0;
    if (!ParseNumber(text, 0, 0x7FFFFFFF, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// "AA BB CC DD" or "AABBCCDD" -> exactly n bytes.
bool ParseHexBytes(const std::string& text, uint8_t* out, size_t n) {
    // Spaces and commas are dropped wherever they stand, then the digit count must fit: 14 00 00
    // 0F leaves 8 digits for n = 4, while bytes written as 0x14 make it too long. Each pair is
    // parsed with 0x in front, so 0F becomes 15.
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ',') digits += c;
    if (digits.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        long v = 0;
        if (!ParseNumber("0x" + digits.substr(2 * i, 2), 0, 255, &v)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Keys that once scripted faults, and the rule that does it now: a profile
// describes the printer, the fault grammar how it misbehaves.
struct RetiredKey {
    const char* key;
    const char* rule;
};
constexpr RetiredKey kRetiredKeys[] = {
    {"nv_fault_class", "nv-class N C"},
    {"nv_fault_short", "nv-short N K"},
    {"nv_fault_silent", "nv-silent N"},
    {"nv_fault_header", "nv-header TEXT"},
    {"keycode_fault_class", "keycode-class N C"},
    {"keycode_fault_silent", "keycode-silent N"},
    {"flash_status", "flash-status KIND@N=SS[xC]..."},
    {"upload_fault", "upload-checksum N or upload-silent N"},
    {"echo_corrupt", "echo-corrupt XX"},
};

// The customize items whose value once could be a malformed reply (raw:TEXT).
bool CustomizeItem(const std::string& key) {
    return key == "logo_top" || key == "logo_bottom" || key == "extension" || key == "watermark" ||
           key.rfind("cv.", 0) == 0;
}

// A fault where a printer setting belongs: the error naming it and the rule to use.
bool Retired(const std::string& key, const std::string& value, std::string* error) {
    // True means the setting is refused, even when error is null and no message is written.
    for (const RetiredKey& r : kRetiredKeys) {
        if (key != r.key) continue;
        if (error)
            *error = "profile key " + key + " is a fault, not a printer setting: use --fault \"" + r.rule +
                     "\" (PrinterModel::AddFaults in a test)";
        return true;
    }
    if (CustomizeItem(key) && value.rfind("raw:", 0) == 0) {
        if (error)
            *error = "profile value " + key + "=raw:... is a fault, not a printer setting: use --fault \"customize-raw " +
                     key + " TEXT\" (PrinterModel::AddFaults in a test)";
        return true;
    }
    return false;
}

}  // namespace

bool ApplyProfileSetting(PrinterProfile& p, const std::string& rawKey, const std::string& rawValue,
                         std::string* error) {
    std::string key = Trim(rawKey);
    std::string value = Trim(rawValue);
    // Must come before the key table: a retired key is not in it and would otherwise land in extra
    // without a message.
    if (Retired(key, value, error)) return false;
    bool ok = true;
    if (key == "printer_id") ok = ParseByte(value, &p.printerId);
    else if (key == "extended_id") ok = ParseInt32(value, &p.extendedId);
    else if (key == "type_id") ok = ParseByte(value, &p.typeId);
    else if (key == "version_id") ok = ParseByte(value, &p.versionId);
    else if (key == "main_version") p.mainVersion = value;
    else if (key == "printer_name") p.printerName = value;
    else if (key == "serial_number") p.serialNumber = value;
    else if (key == "language") p.language = value;
    else if (key == "memory_printer_id") ok = ParseByte(value, &p.memoryPrinterId);
    else if (key == "memory_extended_id") ok = ParseInt32(value, &p.memoryExtendedId);
    else if (key == "boot_version_id") ok = ParseByte(value, &p.bootVersionId);
    else if (key == "boot_version") p.bootVersion = value;
    else if (key.rfind("info03.", 0) == 0) {
        uint8_t item = 0, v = 0;
        ok = ParseByte(key.substr(7), &item) && ParseByte(value, &v);
        if (ok) p.info03[item] = v;
    } else if (key.rfind("realtime_status.", 0) == 0) {
        uint8_t n = 0, v = 0;
        // 16 is the length of "realtime_status.". Both parts go into locals first, so a bad one
        // adds no map entry; realtime_status.1=0x1A stores 0x1A under 1.
        ok = ParseByte(key.substr(16), &n) && ParseByte(value, &v);
        if (ok) p.realtimeStatusOf[n] = v;
    } else if (key == "realtime_status") ok = ParseByte(value, &p.realtimeStatus);
    else if (key == "auto_status") ok = ParseHexBytes(value, p.autoStatus, 4);
    else if (key.empty()) ok = false;
    else p.extra[key] = value;
    if (!ok && error) *error = "bad profile value: " + key + "=" + value;
    return ok;
}

bool ApplyProfileAssignment(PrinterProfile& p, const std::string& assignment, std::string* error) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
        if (error) *error = "expected key=value: " + assignment;
        return false;
    }
    // The first = splits, so a value may contain more of them: a=b=c gives key a and value b=c.
    return ApplyProfileSetting(p, assignment.substr(0, eq), assignment.substr(eq + 1), error);
}

bool LoadProfileFile(PrinterProfile& p, const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read profile " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = Trim(line);
        // A # further along the line is part of the setting, not a comment.
        if (t.empty() || t[0] == '#') continue;
        if (!ApplyProfileAssignment(p, t, error)) {
            if (error) *error = path + ":" + std::to_string(lineNo) + ": " + *error;
            return false;
        }
    }
    return true;
}

namespace {
// The values are text because they go through ApplyProfileSetting. Each row fills every field, so
// a new condition leaves nothing of the last one. In the paper-end row 0x1A has bit 0x08 and 0x32
// has bit 0x20, the pair PrinterModel::Stopped tests; the other rows lack 0x20 in their second
// byte.
constexpr NamedStatus kNamedStatuses[] = {
    {"ready", {"0x12", "0x12", "0x12", "0x12"}, "1"},
    {"paper-near-end", {"0x12", "0x12", "0x12", "0x1E"}, "1"},
    {"paper-end", {"0x1A", "0x32", "0x12", "0x72"}, "0"},
    {"cover-open", {"0x1A", "0x16", "0x12", "0x12"}, "0"},
    {"offline", {"0x1A", "0x12", "0x12", "0x12"}, "0"},
};
}  // namespace

// The pointer refers to the static table, so it stays valid and must not be freed. Names have to
// match exactly.
const NamedStatus* FindNamedStatus(const std::string& name) {
    for (const NamedStatus& s : kNamedStatuses)
        if (name == s.name) return &s;
    return nullptr;
}

std::string NamedStatusList() {
    std::string list;
    for (const NamedStatus& s : kNamedStatuses) list += (list.empty() ? "" : ", ") + std::string(s.name);
    return list;
}

bool ApplyNamedStatus(PrinterProfile& profile, const std::string& name, std::string* error) {
    const NamedStatus* s = FindNamedStatus(name);
    if (!s) {
        if (error) *error = "no such status \"" + name + "\" (" + NamedStatusList() + ")";
        return false;
    }
    // n starts at 0 but the keys at 1, so bytes[0] becomes realtime_status.1. These entries take
    // precedence over the general realtime_status byte.
    for (int n = 0; n < 4; ++n)
        if (!ApplyProfileSetting(profile, "realtime_status." + std::to_string(n + 1), s->bytes[n], error)) return false;
    // net_ready is not in the key table, so it is stored in profile.extra.
    return ApplyProfileSetting(profile, "net_ready", s->netReady, error);
}

}  // namespace qvsim

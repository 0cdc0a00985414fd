/*
 * Parses fleet profile lines and applies those that cover a given printer. Load feeds a file to
 * AddLine, which checks a line and stores it in m_lines; ApplySettings and FaultsFor later walk
 * that list in order, the first for settings and the second for faults. Values are checked on
 * scratch objects while loading, so most mistakes surface before a real printer is touched.
 * Placeholders are stored as written and expanded per printer.
 */
#include "fleet_profile.h"

#include <filesystem>
#include <fstream>

#include "fleet_printer.h"

namespace qvsim {

std::string Trim(const std::string& s) {
    // Carriage returns count as blanks, so files with CRLF line ends parse the same. A text of
    // blanks alone gives "".
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Expects s without leading blanks, otherwise the first word is empty. rest must not point to s
// itself, because it is written before the word is taken from s.
std::string FirstWord(const std::string& s, std::string* rest) {
    const size_t e = s.find_first_of(" \t");
    *rest = e == std::string::npos ? "" : Trim(s.substr(e));
    return s.substr(0, e);
}
namespace {

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains from is not
    // expanded again. from must not be empty, or the loop would not end.
    for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

}  // namespace

// Stops at the first bad line and keeps the lines stored before it; RunFleet does not apply a
// profile whose Load failed.
bool FleetProfile::Load(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read fleet profile " + path;
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // AddLine also succeeds for blank lines and comments without storing anything, so the size
        // shows whether back() is this line's entry.
        const size_t before = m_lines.size();
        if (!AddLine(line, path + ":" + std::to_string(n), error)) return false;
        // A profile file named by a relative path lies beside the fleet profile.
        if (m_lines.size() == before || m_lines.back().kind != FleetProfileLine::Kind::Profile) continue;
        FleetProfileLine& l = m_lines.back();
        // With a fleet profile at conf/shop.txt, "old.profile" becomes conf/old.profile.
        if (std::filesystem::path(l.text).is_relative()) l.text = (folder / l.text).string();
        // Read once now, so a missing or bad file stops the fleet before it starts.
        PrinterProfile scratch;
        std::string why;
        if (!LoadProfileFile(scratch, l.text, &why)) {
            if (error) *error = l.where + ": " + why;
            return false;
        }
    }
    return true;
}

bool FleetProfile::AddLine(const std::string& raw, const std::string& where, std::string* error) {
    const std::string line = Trim(raw);
    // '#' starts a comment only at the beginning of a line; further on it is part of the value.
    if (line.empty() || line[0] == '#') return true;
    auto fail = [&](const std::string& why) {
        if (error) *error = where + ": " + why;
        return false;
    };
    std::string rest, value;
    FleetProfileLine l;
    l.where = where;
    const std::string selector = FirstWord(line, &rest);
    std::string why;
    if (!AddressRange::Parse(selector, &l.range, &why)) return fail(why);
    const std::string option = FirstWord(rest, &value);
    if (option == "--set") l.kind = FleetProfileLine::Kind::Set;
    else if (option == "--fault") l.kind = FleetProfileLine::Kind::Fault;
    else if (option == "--profile") l.kind = FleetProfileLine::Kind::Profile;
    else if (option.empty()) return fail("no option after \"" + selector + "\" (--set, --fault or --profile)");
    else return fail("unknown option \"" + option + "\" (--set KEY=VALUE, --fault RULE or --profile FILE)");
    if (value.empty()) return fail(option + " needs a value");
    if (l.kind == FleetProfileLine::Kind::Set) {
        // Checked now, so a bad key or value stops the fleet before it starts.
        PrinterProfile scratch;
        // The lowest address and number 1 stand in for a real printer, so that "{n}" is checked as
        // a value and not as literal braces.
        if (!ApplyProfileAssignment(scratch, Expand(value, AddressRange::kLowest, 1), &why)) return fail(why);
    } else if (l.kind == FleetProfileLine::Kind::Fault) {
        // So is a rule, by a printer that never listens.
        FleetPrinter scratch(AddressRange::kLowest, 1, PrinterProfile());
        if (!scratch.AddFaults(value, &why)) return fail(why);
    }
    l.text = value;
    // Stored only after the checks above, so a refused line leaves the list unchanged.
    m_lines.push_back(std::move(l));
    return true;
}

// Later lines overwrite what earlier ones set. Profile files are read from disk again for each
// covered printer, so this can fail even after a good Load; *profile then keeps the changes made
// so far.
bool FleetProfile::ApplySettings(PrinterProfile* profile, uint32_t address, uint32_t index,
                                 std::string* error) const {
    for (const FleetProfileLine& l : m_lines) {
        if (!l.range.Contains(address) || l.kind == FleetProfileLine::Kind::Fault) continue;
        std::string why;
        const bool ok = l.kind == FleetProfileLine::Kind::Set
                            ? ApplyProfileAssignment(*profile, Expand(l.text, address, index), &why)
                            : LoadProfileFile(*profile, l.text, &why);
        if (!ok) {
            if (error) *error = l.where + ": " + why;
            return false;
        }
    }
    return true;
}

std::string FleetProfile::FaultsFor(uint32_t address) const {
    std::string out;
    for (const FleetProfileLine& l : m_lines)
        if (l.kind == FleetProfileLine::Kind::Fault && l.range.Contains(address)) out += l.text + "\n";
    // Two matching lines give "a\nb\n", none gives an empty string.
    return out;
}

std::string FleetProfile::Expand(const std::string& text, uint32_t address, uint32_t index) {
    std::string s = text;
    // Replaces all occurrences: "SHOP{n}" for printer 12 becomes "SHOP12".
    ReplaceAll(&s, "{n}", std::to_string(index));
    ReplaceAll(&s, "{address}", AddressRange::Text(address));
    return s;
}

}  // namespace qvsim

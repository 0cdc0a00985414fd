/*
 * Turns fault rules written as text into FaultRule entries and works out what they do to the reply
 * of a given command. AddText splits the text and has ParseRule read each piece; Apply later walks
 * the list and merges the rules that match into one FaultOutcome. The list is shared under m_lock,
 * and Apply changes it, since the skip and remaining counters live in the rules themselves. Two
 * helpers check the words of fault actions defined elsewhere.
 */
#include "fault_script.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace qvsim {
namespace {

// "*" succeeds with an empty prefix, which Apply matches against every command. Empty text, an odd
// number of digits or a character that is not hex fails, and *out may then hold the bytes read so
// far.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (text == "*") return true;
    if (text.size() % 2 != 0 || text.empty()) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out->push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

bool ParseUnsigned(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *out = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// Reads the words strictly from left to right with one index, so the optional parts must keep
// their order. "silent 1D4901 +2 x1" gives the prefix 1D 49 01, skip 2 and remaining 1. A blank
// line returns false without setting *error.
bool ParseRule(const std::string& line, FaultRule* rule, std::string* error) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return false;
    const std::string& a = words[0];
    bool needsValue = false;
    if (a == "silent") rule->action = FaultRule::Action::Silent;
    else if (a == "delay") rule->action = FaultRule::Action::Delay, needsValue = true;
    else if (a == "unterminated") rule->action = FaultRule::Action::Unterminated;
    else if (a == "status-before") rule->action = FaultRule::Action::StatusBefore, needsValue = true;
    else if (a == "xonxoff") rule->action = FaultRule::Action::MixXonXoff;
    else {
        if (error) *error = "unknown fault action: " + a;
        return false;
    }
    size_t i = 1;
    // The second word is the prefix unless it starts with x or +, so "silent x2" applies to all
    // commands. An action with a value needs the prefix written out: "delay 500" fails as a bad
    // prefix, "delay * 500" is accepted.
    if (i < words.size() && words[i][0] != 'x' && words[i][0] != '+') {
        if (!ParseHex(words[i], &rule->match)) {
            if (error) *error = "bad command prefix: " + words[i];
            return false;
        }
        ++i;
    }
    if (needsValue) {
        if (i >= words.size() || !ParseUnsigned(words[i], &rule->value)) {
            if (error) *error = "fault needs a number: " + line;
            return false;
        }
        ++i;
    }
    if (i < words.size() && words[i][0] == '+') {
        if (!ParseUnsigned(words[i].substr(1), &rule->skip)) {
            if (error) *error = "bad skip: " + words[i];
            return false;
        }
        ++i;
    }
    // x0 is accepted and gives a rule that Apply passes over from the start.
    if (i < words.size() && words[i][0] == 'x') {
        uint32_t n = 0;
        if (!ParseUnsigned(words[i].substr(1), &n)) {
            if (error) *error = "bad count: " + words[i];
            return false;
        }
        rule->remaining = static_cast<int32_t>(n);
        ++i;
    }
    // Also catches parts in the wrong order, such as "x1 +2", where +2 is left over.
    if (i != words.size()) {
        if (error) *error = "unexpected words in fault: " + line;
        return false;
    }
    return true;
}

}  // namespace

void FaultScript::Add(const FaultRule& rule) {
    std::lock_guard<std::mutex> g(m_lock);
    m_rules.push_back(rule);
}

void FaultScript::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_rules.clear();
}

bool FaultScript::AddText(const std::string& text, std::string* error) {
    std::string line;
    // Rules are gathered here first, so one bad rule rejects the whole text and leaves the list
    // unchanged.
    std::vector<FaultRule> parsed;
    // Runs one step past the last character, so that a final rule without a separator is closed
    // too.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ';' || text[i] == '\n') {
            size_t b = line.find_first_not_of(" \t\r");
            // A comment ends at ';' as well as at a new line: in "# note; silent *" the second
            // part is a rule.
            if (b != std::string::npos && line[b] != '#') {
                FaultRule r;
                if (!ParseRule(line, &r, error)) return false;
                parsed.push_back(r);
            }
            line.clear();
        } else {
            line += text[i];
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_rules.insert(m_rules.end(), parsed.begin(), parsed.end());
    return true;
}

// Goes through all rules, not just the first that fits. Flags add up and numbers are summed, so
// delays of 100 and 200 hold the reply back 300 ms.
FaultOutcome FaultScript::Apply(const std::vector<uint8_t>& command) {
    std::lock_guard<std::mutex> g(m_lock);
    FaultOutcome out;
    for (FaultRule& r : m_rules) {
        // A rule that is used up stays in the list with 0; one without a limit stays at -1, as
        // only positive counts are lowered below.
        if (r.remaining == 0) continue;
        // The length test must come first, because the comparison reads as many command bytes as
        // the prefix has.
        if (r.match.size() > command.size() ||
            !std::equal(r.match.begin(), r.match.end(), command.begin()))
            continue;
        // Skipping comes before counting: with "+2 x1" two matching replies pass, the third is
        // hit, and the rule is then spent.
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.remaining > 0) --r.remaining;
        switch (r.action) {
            case FaultRule::Action::Silent: out.silent = true; break;
            case FaultRule::Action::Delay: out.delayMs += r.value; break;
            case FaultRule::Action::Unterminated: out.unterminated = true; break;
            case FaultRule::Action::StatusBefore: out.statusBefore += r.value; break;
            case FaultRule::Action::MixXonXoff: out.mixXonXoff = true; break;
        }
    }
    return out;
}

bool ParseFaultCount(const std::string& word, uint32_t* out) {
    // Nine digits at most keep the value within 999999999, which fits 32 bits and cannot make
    // stoul throw.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = static_cast<uint32_t>(std::stoul(word));
    return true;
}

bool FaultWords(const std::vector<std::string>& args, size_t n, const char* usage, std::string* error) {
    if (args.size() == n) return true;
    if (error) *error = std::string("usage: ") + usage;
    return false;
}

}  // namespace qvsim

// FaultScript: how the simulated printer misbehaves on purpose. A list of
// rules, each bound to the commands whose bytes start with its prefix (no
// prefix: every command). Rules act on replies to commands only; bytes a
// test emits directly are never touched.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvsim {

struct FaultRule {
    enum class Action {
        Silent,        // drop the reply
        Delay,         // send the reply `value` ms late
        Unterminated,  // send a block reply without its final 00
        StatusBefore,  // send `value` four-byte automatic statuses before the reply
        MixXonXoff,    // put XON/XOFF bytes between the reply's bytes
    };
    Action action = Action::Silent;
    std::vector<uint8_t> match;   // command prefix; empty = every command
    uint32_t value = 0;
    int32_t remaining = -1;       // replies it still applies to; -1 = no limit
    uint32_t skip = 0;            // matching replies it passes over first
};

// What the rules make of one reply.
struct FaultOutcome {
    bool silent = false;
    uint32_t delayMs = 0;
    bool unterminated = false;
    uint32_t statusBefore = 0;
    bool mixXonXoff = false;
};

// For the fault actions of the modules: a decimal count (false when the
// word is not one), and the check that a rule has exactly n words after its
// action (false with *error giving the usage).
bool ParseFaultCount(const std::string& word, uint32_t* out);
bool FaultWords(const std::vector<std::string>& args, size_t n, const char* usage, std::string* error);

class FaultScript {
public:
    // The reply rules, for help texts.
    static constexpr const char* kUsage =
        "silent PREFIX | delay PREFIX MS | unterminated PREFIX | status-before PREFIX N | xonxoff PREFIX, each with "
        "an optional xCOUNT (replies to commands that begin with PREFIX, hex, or * for all)";

    void Add(const FaultRule& rule);
    void Clear();
    // Text form, one rule: ACTION [HEXPREFIX|*] [VALUE] [+SKIP] [xCOUNT], e.g.
    // "delay 1D4901 500", "silent 1D4943", "unterminated * x1",
    // "silent 1D4901 +2" (the third printer-ID reply and every later one),
    // "status-before 1D4901 2", "xonxoff *". Several rules: ';' or new lines.
    bool AddText(const std::string& text, std::string* error);
    // The combined outcome for a reply to `command`; counts down the
    // rules that applied.
    FaultOutcome Apply(const std::vector<uint8_t>& command);

private:
    std::mutex m_lock;
    std::vector<FaultRule> m_rules;
};

}  // namespace qvsim

/*
 * Scrambles and descrambles bytes in place with a running 8-bit sum of the key's bytes, repeating
 * the key as needed. Run handles a whole buffer in either direction; DescrambleRun does the same
 * subtraction but keeps the sum and key position in ScrambleState, so pieces must come in order
 * with the same key and state.
 */
#include "flashwriter/files/mox_scrambler.h"

#include "platform/settings.h"

namespace qvfiles {

std::string ScramblePrefix() { return qvplatform::GetSetting("QVLNK_SCRAMBLE_PREFIX", kDefaultScramblePrefix); }

std::string ScrambleKey(const std::string& prefix, const std::string& lowerName) {
    std::string key = prefix + lowerName;
    if (!key.empty()) {
        if (key.back() == 'x') key.back() = 't';
        else if (key.back() == 'X') key.back() = 'T';
    }
    return key;
}

namespace {
template <bool kForward>
void Run(uint8_t* p, size_t n, const std::string& key) {
    if (key.empty()) return;
    uint8_t s = 0;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        k %= key.size();
        // The sum is not reset when the key repeats: key "AB" gives 65, 131, 196, then 262 cut to
        // 6.
        s = static_cast<uint8_t>(s + static_cast<uint8_t>(key[k]));
        p[i] = kForward ? static_cast<uint8_t>(p[i] + s) : static_cast<uint8_t>(p[i] - s);
        ++k;
    }
}
}  // namespace

void Descramble(uint8_t* p, size_t n, const std::string& key) { Run<false>(p, n, key); }

// Start each text with a fresh state; the piece sizes do not affect the result.
void DescrambleRun(uint8_t* p, size_t n, const std::string& key, ScrambleState* state) {
    if (key.empty()) return;
    uint8_t s = state->s;
    size_t k = state->k;
    for (size_t i = 0; i < n; ++i) {
        k %= key.size();
        s = static_cast<uint8_t>(s + static_cast<uint8_t>(key[k]));
        p[i] = static_cast<uint8_t>(p[i] - s);
        ++k;
    }
    state->s = s;
    state->k = k;
}
void Scramble(uint8_t* p, size_t n, const std::string& key) { Run<true>(p, n, key); }

}  // namespace qvfiles

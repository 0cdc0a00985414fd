#include "duration_arg.h"

#include "rollout_policy.h"

namespace qvcli {

namespace {

std::string Words(std::chrono::milliseconds ms) {
    long long v = ms.count();
    if (v % 3600000 == 0) return std::to_string(v / 3600000) + "h";
    if (v % 60000 == 0) return std::to_string(v / 60000) + "m";
    if (v % 1000 == 0) return std::to_string(v / 1000) + "s";
    return std::to_string(v) + "ms";
}

}  // namespace

bool DurationWithin(const std::string& word, std::chrono::milliseconds* out, std::string* error,
                    std::chrono::milliseconds lo, std::chrono::milliseconds hi) {
    int64_t ms = 0;
    if (!ParseDuration(word, &ms, error)) return false;
    std::chrono::milliseconds v(ms);
    if (v < lo || v > hi) {
        *error = word + " is out of range (" + Words(lo) + " to " + Words(hi) + ")";
        return false;
    }
    *out = v;
    return true;
}

CLI::Validator DurationCheck(std::chrono::milliseconds lo, std::chrono::milliseconds hi) {
    return CLI::Validator(
        [lo, hi](std::string& word) -> std::string {
            std::chrono::milliseconds v;
            std::string error;
            return DurationWithin(word, &v, &error, lo, hi) ? std::string() : error;
        },
        "DURATION");
}

}  // namespace qvcli

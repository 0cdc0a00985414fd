#include "duration_arg.h"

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

bool ParseDuration(const std::string& word, std::chrono::milliseconds* out, std::string* error,
                   std::chrono::milliseconds lo, std::chrono::milliseconds hi) {
    size_t digits = word.find_first_not_of("0123456789");
    std::string unit = digits == std::string::npos ? "" : word.substr(digits);
    std::string number = word.substr(0, digits);
    long long scale = unit.empty() || unit == "s" ? 1000 : unit == "ms" ? 1 : unit == "m" ? 60000 : unit == "h" ? 3600000 : 0;
    std::string range = Words(lo) + " to " + Words(hi);
    if (number.empty() || number.size() > 9 || scale == 0) {
        *error = "\"" + word + "\" is not a duration (a number with ms, s, m or h; " + range + ")";
        return false;
    }
    std::chrono::milliseconds v(std::stoll(number) * scale);
    if (v < lo || v > hi) {
        *error = word + " is out of range (" + range + ")";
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
            return ParseDuration(word, &v, &error, lo, hi) ? std::string() : error;
        },
        "DURATION");
}

}  // namespace qvcli

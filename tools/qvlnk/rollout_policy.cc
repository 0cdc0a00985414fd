#include "rollout_policy.h"

#include <algorithm>

namespace qvcli {

namespace {

constexpr int64_t kMaxCount = 10000000;
constexpr int64_t kMaxDurationMs = 7LL * 24 * 3600 * 1000;   // a week

bool Digits(const std::string& s, int64_t limit, int64_t* out) {
    if (s.empty() || s.size() > 12) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > limit) return false;
    *out = v;
    return true;
}

}  // namespace

size_t FleetShare::Of(size_t total) const {
    if (!percent) return static_cast<size_t>(value);
    return static_cast<size_t>(static_cast<int64_t>(total) * value / 100);
}

bool ParseShare(const std::string& text, FleetShare* out, std::string* error) {
    FleetShare s;
    std::string digits = text;
    if (!digits.empty() && digits.back() == '%') {
        s.percent = true;
        digits.pop_back();
    }
    if (!Digits(digits, s.percent ? 100 : kMaxCount, &s.value)) {
        *error = "\"" + text + "\" is no count of printers or percentage (e.g. 3 or 2%; at most 100%)";
        return false;
    }
    *out = s;
    return true;
}

bool ParseStages(const std::string& text, std::vector<FleetShare>* out, std::string* error) {
    std::vector<FleetShare> stages;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        FleetShare s;
        if (!ParseShare(item, &s, error)) return false;
        if (s.value == 0) {
            *error = "stage \"" + item + "\" has no printers";
            return false;
        }
        stages.push_back(s);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *out = std::move(stages);
    return true;
}

std::vector<size_t> StageSizes(const std::vector<FleetShare>& stages, size_t total) {
    std::vector<size_t> sizes;
    size_t left = total;
    for (size_t i = 0; i < stages.size() && left > 0; ++i) {
        size_t n = left;
        if (i + 1 < stages.size()) {
            const FleetShare& s = stages[i];
            n = s.percent ? (total * static_cast<size_t>(s.value) + 99) / 100 : static_cast<size_t>(s.value);
            n = std::min(std::max<size_t>(n, 1), left);
        }
        sizes.push_back(n);
        left -= n;
    }
    if (sizes.empty() && total > 0) sizes.push_back(total);
    return sizes;
}

bool ParseDuration(const std::string& text, int64_t* ms, std::string* error) {
    struct Unit {
        const char* suffix;
        int64_t ms;
    };
    static const Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};
    for (const Unit& u : kUnits) {
        std::string suffix = u.suffix;
        if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        int64_t v = 0;
        if (Digits(text.substr(0, text.size() - suffix.size()), kMaxDurationMs / u.ms, &v)) {
            *ms = v * u.ms;
            return true;
        }
        // "5ms" is also tried as "5m" + "s": only a clean number counts.
    }
    int64_t v = 0;
    if (Digits(text, kMaxDurationMs / 1000, &v)) {
        *ms = v * 1000;
        return true;
    }
    *error = "\"" + text + "\" is no duration (e.g. 500ms, 30s, 5m, 1h; at most a week)";
    return false;
}

}  // namespace qvcli

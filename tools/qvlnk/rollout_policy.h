// RolloutPolicy: how a fleet update proceeds: its stages, the failure
// limit, the pauses between stages, the retries of transient failures,
// and the version rule (downgrades refused, up-to-date printers left
// alone). The parsers take the option texts and name a bad one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvcli {

// A count of printers or a percentage of the fleet ("5", "25%").
struct FleetShare {
    int64_t value = 0;
    bool percent = false;
    // Of `total` printers: a percentage rounded down, or the count.
    size_t Of(size_t total) const;
};

struct RolloutPolicy {
    std::vector<FleetShare> stages;       // empty: one stage of every printer
    bool limitFailures = false;
    FleetShare maxFailures;               // failures allowed over the whole run
    bool manualPause = false;
    int64_t pauseMs = 0;                  // between stages
    int retries = 1;                      // further attempts of a transient failure
    int64_t retryDelayMs = 0;
    bool allowDowngrade = false;
    bool force = false;                   // write even an up-to-date printer
};

// "1,5%,25%,100%": each item the size of its stage (a count, or a
// percentage of the fleet, rounded up to at least one printer); the last
// stage takes every printer left.
bool ParseStages(const std::string& text, std::vector<FleetShare>* out, std::string* error);
// The sizes of the stages over `total` printers, stages left empty dropped.
std::vector<size_t> StageSizes(const std::vector<FleetShare>& stages, size_t total);
// "3" or "2%".
bool ParseShare(const std::string& text, FleetShare* out, std::string* error);
// "500ms", "30s", "5m", "1h" or a number of seconds.
bool ParseDuration(const std::string& text, int64_t* ms, std::string* error);

}  // namespace qvcli

// DurationArg: a length of time on the command line within bounds, in the
// words of the rollout's ParseDuration ("500ms", "15s", "2m", "1h", or a
// bare number of seconds).
#pragma once
#include <chrono>
#include <string>

#include <CLI/CLI.hpp>

namespace qvcli {

// False with *error naming the word when it is no duration from lo to hi.
bool DurationWithin(const std::string& word, std::chrono::milliseconds* out, std::string* error,
                    std::chrono::milliseconds lo, std::chrono::milliseconds hi);

// A CLI11 check with the same rule.
CLI::Validator DurationCheck(std::chrono::milliseconds lo, std::chrono::milliseconds hi);

}  // namespace qvcli

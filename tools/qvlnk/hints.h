// What a user can do about a failure, said beside its reason.
#pragma once
#include <cstdint>
#include <string>

#include "qvlnk.h"

namespace qvcli {

// The hint for a failed call on a port of `kind` (QVLNK_KIND_NONE when not
// known), or "" when there is none or `message` already gives it.
std::string HintFor(qvlnk_result result, int32_t kind, const std::string& message);

// A failure's text and the remedy to say beside it.
struct Advice {
    std::string message;
    std::string hint;
};
// The library's own remedy at the end of its reason ("... Permission denied
// (add the user to group dialout, ...)") moves from the text into the hint;
// otherwise the hint is HintFor's. Shown together they read as before.
Advice AdviceFor(qvlnk_result result, int32_t kind, const std::string& message);

}  // namespace qvcli

// What a user can do about a failure, said beside its reason.
#pragma once
#include <cstdint>
#include <string>

#include "qvlnk.h"

namespace qvcli {

// The hint for a failed call on a port of `kind` (QVLNK_KIND_NONE when not
// known), or "" when there is none or `message` already gives it.
std::string HintFor(qvlnk_result result, int32_t kind, const std::string& message);

}  // namespace qvcli

// Shared by the fuzz targets that drive a reader through the in-memory
// serial transport (tests/readers/script_transport.h): the set-up of their
// LLVMFuzzerInitialize.
#pragma once
#include <cstdio>
#include <cstdlib>

#include "../tests/readers/script_transport.h"
#include "platform/clock.h"

namespace fuzzreader {

// COM1 becomes the script transport; the readers' waits and time-outs pass
// at once (nothing real is waited for), and COM1 needs no look through
// /dev. quiet: the readers' console texts, which would only slow the run
// down, go nowhere.
inline void UseScriptTransport(bool quiet) {
    if (quiet && !std::freopen("/dev/null", "w", stdout)) std::abort();
    PortSetFactory(&TScriptTransport::Make);
    qvplatform::SetVirtualSleeps(true);
    ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
}

}  // namespace fuzzreader

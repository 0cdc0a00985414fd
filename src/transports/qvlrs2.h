// TQVLRS2: the transport of IF_LRS2, the relay service of the second
// generation. The same transport as TQVLRS; libraries under the
// port-handler middleware's install location, and no client name at open.
#pragma once
#include "transports/qvlrs.h"

class TQVLRS2 : public TQVLRS {
public:
    explicit TQVLRS2(int32_t index);

    static Locations LibraryLocations();
};

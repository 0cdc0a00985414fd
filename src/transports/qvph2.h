// TQVPH2: the transport of IF_PH2, the port-handler middleware of the second
// generation. The same transport as TQVPH; the library is looked for under
// the middleware's install location.
#pragma once
#include "transports/qvph.h"

class TQVPH2 : public TQVPH {
public:
    explicit TQVPH2(int32_t index);

    static std::string LibraryPath();
};

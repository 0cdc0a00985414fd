// TQVPH2: the transport of IF_PH2, the port-handler middleware of the second
// generation. The same transport as TQVPH; its own class-wide receive queue,
// and the library is looked for under the middleware's install location.
#pragma once
#include "transports/qvph.h"

class TQVPH2 : public TQVPH {
public:
    explicit TQVPH2(int32_t index);
    TQVPH2(int32_t index, Own);

    static ClassState& State();
    static std::string LibraryPath();

private:
    static int32_t QV_MIDDLEWARE_CALL ReceiveCallback(qvmw::Handle, uint32_t, const void* data, uint32_t count);
};

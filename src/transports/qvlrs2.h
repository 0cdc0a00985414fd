// TQVLRS2: the transport of IF_LRS2, the relay service of the second
// generation. The same transport as TQVLRS; its own class-wide receive
// queue, libraries under the port-handler middleware's install location,
// and no client name at open.
#pragma once
#include "transports/qvlrs.h"

class TQVLRS2 : public TQVLRS {
public:
    explicit TQVLRS2(int32_t index);
    TQVLRS2(int32_t index, Own);

    static Locations LibraryLocations();
    static TRecvChannel& RecvChannel();

private:
    static uint32_t QV_MIDDLEWARE_CALL ReceiveCallback(uint32_t event, uint32_t, uint32_t, uint32_t count,
                                                       const void* data, uintptr_t);
};

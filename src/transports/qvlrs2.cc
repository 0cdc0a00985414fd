/*
 * Supplies what sets this kind apart from TQVLRS, namely its paths, queue and callback, and passes
 * it to the base constructors, which load the library.
 */
#include "transports/qvlrs2.h"

#include "platform/install_locations.h"

TQVLRS2::Locations TQVLRS2::LibraryLocations() {
    std::string folder = qvplatform::OrvelInstallFolder();
    return {folder + qvmw::kLrsInterfaceUnderInstallLocation, folder + qvmw::kLrsPortConfigUnderInstallLocation,
            nullptr};
}

TRecvChannel& TQVLRS2::RecvChannel() {
    static TRecvChannel channel;
    return channel;
}

// RecvChannel here is this class's own static, hiding the base's; Deliver is inherited.
uint32_t QV_MIDDLEWARE_CALL TQVLRS2::ReceiveCallback(uint32_t event, uint32_t, uint32_t, uint32_t count, const void* data, uintptr_t) {
    return Deliver(RecvChannel(), event, count, data);
}

TQVLRS2::TQVLRS2(int32_t index)
    : TQVLRS(index, IF_LRS2, RecvChannel(), &TQVLRS2::ReceiveCallback, LibraryLocations()) {}

TQVLRS2::TQVLRS2(int32_t index, Own) : TQVLRS(index, IF_LRS2, Own{}, LibraryLocations()) {}

/*
 * Binds the shared port-handler transport to a second interface kind by giving it a separate
 * static receive state, a callback that delivers into that state, and another library path.
 */
#include "transports/qvph2.h"

#include "platform/install_locations.h"

TQVPH2::ClassState& TQVPH2::State() {
    static ClassState state;
    return state;
}

std::string TQVPH2::LibraryPath() {
    return qvplatform::OrvelInstallFolder() + qvmw::kPhUnderInstallLocation;
}

int32_t QV_MIDDLEWARE_CALL TQVPH2::ReceiveCallback(qvmw::Handle, uint32_t, const void* data, uint32_t count) {
    return Deliver(State(), data, count);
}

TQVPH2::TQVPH2(int32_t index) : TQVPH(index, IF_PH2, State(), &TQVPH2::ReceiveCallback, LibraryPath()) {}

TQVPH2::TQVPH2(int32_t index, Own) : TQVPH(index, IF_PH2, Own{}, LibraryPath()) {}

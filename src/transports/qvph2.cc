#include "transports/qvph2.h"

#include "platform/settings.h"

namespace {

constexpr const char kLibraryUnderInstallLocation[] = "/Orvel/libOrvel.so";

}  // namespace

TQVPH2::ClassState& TQVPH2::State() {
    static ClassState state;
    return state;
}

std::string TQVPH2::LibraryPath() {
    return qvplatform::GetSetting(qvmw::kSettingOrvelInstallLocation, qvmw::kDefaultOrvelInstallLocation) +
           kLibraryUnderInstallLocation;
}

int32_t QV_MIDDLEWARE_CALL TQVPH2::ReceiveCallback(qvmw::Handle, uint32_t, const void* data, uint32_t count) {
    return Deliver(State(), data, count);
}

TQVPH2::TQVPH2(int32_t index) : TQVPH(index, IF_PH2, State(), &TQVPH2::ReceiveCallback, LibraryPath()) {}

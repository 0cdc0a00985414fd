#include "transports/qvlrs2.h"

#include "platform/settings.h"

namespace {

constexpr const char kInterfaceUnderInstallLocation[] = "/Orvel/libLRSIF.so";
constexpr const char kPortConfigUnderInstallLocation[] = "/Orvel/libPortConfig.so";

}  // namespace

TQVLRS2::Locations TQVLRS2::LibraryLocations() {
    std::string folder =
        qvplatform::GetSetting(qvmw::kSettingOrvelInstallLocation, qvmw::kDefaultOrvelInstallLocation);
    return {folder + kInterfaceUnderInstallLocation, folder + kPortConfigUnderInstallLocation, nullptr};
}

TRecvChannel& TQVLRS2::RecvChannel() {
    static TRecvChannel channel;
    return channel;
}

uint32_t QV_MIDDLEWARE_CALL TQVLRS2::ReceiveCallback(uint32_t event, uint32_t, uint32_t, uint32_t count, const void* data, uintptr_t) {
    return Deliver(RecvChannel(), event, count, data);
}

TQVLRS2::TQVLRS2(int32_t index)
    : TQVLRS(index, IF_LRS2, RecvChannel(), &TQVLRS2::ReceiveCallback, LibraryLocations()) {}

#include "transports/qvlrs2.h"

#include "platform/install_locations.h"

TQVLRS2::Locations TQVLRS2::LibraryLocations() {
    std::string folder = qvplatform::OrvelInstallFolder();
    return {folder + qvmw::LrsInterfaceUnderInstallLocation(), folder + qvmw::LrsPortConfigUnderInstallLocation(),
            nullptr};
}

TQVLRS2::TQVLRS2(int32_t index) : TQVLRS(index, IF_LRS2, LibraryLocations()) {}

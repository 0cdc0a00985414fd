#include "transports/qvph2.h"

#include "platform/install_locations.h"

std::string TQVPH2::LibraryPath() {
    return qvplatform::OrvelInstallFolder() + qvmw::PhUnderInstallLocation();
}

TQVPH2::TQVPH2(int32_t index) : TQVPH(index, IF_PH2, LibraryPath()) {}

// No registry here: the folders are settings, with the Windows defaults
// moved to /opt.
#include "platform/install_locations.h"

#include "platform/settings.h"

namespace qvplatform {
namespace {

constexpr const char kDefaultProgramFilesDir[] = "/opt";
constexpr const char kDefaultOrvelInstallLocation[] = "/opt/VANTO";

}  // namespace

std::string ProgramFilesFolder() { return GetSetting(kSettingProgramFilesDir, kDefaultProgramFilesDir); }

std::string OrvelInstallFolder() {
    return GetSetting(kSettingOrvelInstallLocation, kDefaultOrvelInstallLocation);
}

}  // namespace qvplatform
